"""Monitoring copies, the mail backup and manager approval against the real
server: mail handed over by smtplib, followed into mailboxes, the backup
folder and the queue's status files."""
import base64
import email
import email.policy
import os
import re
import smtplib
import sys
import unittest
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from test_delivery import mailbox_files  # noqa: E402

USERS = ("alice", "carol", "boss", "dave", "eve")
OUTSIDE = "friend@remote.test"


class MonitoringTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.port = free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.port})
        write_mail_domain(cls.folder, USERS)
        # Backups of local mail into a folder per address.
        cls.folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n</option>\n</smtpoption>\n"
                         "<backup>\n<mailbackup>\n<enablemailbackup>1</enablemailbackup>\n"
                         "<localbackup>1</localbackup>\n<backupto>1</backupto>\n"
                         "<subfolderbyaddress>1</subfolderbyaddress>\n</mailbackup>\n</backup>\n</database>\n")
        # carol watches alice's mail; boss signs eve's mail to local recipients.
        cls.folder.set_tables("monitor.cfg", "<database>\n<stakeout>\n<item>\n<monitorname>watch</monitorname>\n"
                              "<monitoredmailbox>alice</monitoredmailbox>\n"
                              "<sendmanagementmailbox>carol</sendmanagementmailbox>\n"
                              "<recvmanagementmailbox>carol</recvmanagementmailbox>\n</item>\n</stakeout>\n"
                              "<mailsign>\n<item>\n<mailsignname>approve</mailsignname>\n"
                              "<needmailsignmailbox>eve</needmailsignmailbox>\n"
                              "<remotemanagementmailbox></remotemanagementmailbox>\n"
                              "<localmanagementmailbox>boss</localmanagementmailbox>\n</item>\n</mailsign>\n"
                              "</database>\n")
        cls.folder.start()
        cls.folder.wait_for_port(cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def send(self, sender, recipients, message, login=None):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.ehlo("client.test")
            if login:
                client.login(login, "secret")
            self.assertEqual(client.sendmail(sender, recipients, message), {})

    def test_a_watched_address_is_copied_to_its_manager_and_backed_up(self):
        self.send(OUTSIDE, ["alice@example.test"], "Subject: watched\r\nMessage-ID: <w@test>\r\n\r\nhello\r\n")
        alice = wait_for_mail(self.folder, "alice", b"<w@test>")
        copy = wait_for_mail(self.folder, "carol", b"<w@test>")
        # The copy is the queued message as it came, from the bounce address.
        self.assertTrue(copy.startswith(b"Return-Path: <postmaster@example.test>\r\n"
                                        b"Delivered-To: carol@example.test\r\nReceived: "), copy[:200])
        self.assertEqual(alice[alice.index(b"Received: "):], copy[copy.index(b"Received: "):])
        backups = os.path.join(self.folder.path, "backup", "mailbackup", "alice@example.test")

        def backed_up():
            names = os.listdir(backups) if os.path.isdir(backups) else []
            return [n for n in names if b"<w@test>" in read_bytes(os.path.join(backups, n))]
        names = wait_for(backed_up)
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], r"^\d+\.\d+\.\d+,S=\d+\.eml$")
        self.assertTrue(read_bytes(os.path.join(backups, names[0])).endswith(b"\r\nhello\r\n.\r\n"))
        log = self.folder.read("logs/queue.log")
        self.assertIn("receiver 'alice@example.test' has been monitored by administrator, (rule: watch)", log)
        # The copy went straight to carol's mailbox: it is not watched again.
        self.assertEqual(len(mail_with(self.folder, "carol", b"<w@test>")), 1)

    def test_approval_counts_only_from_the_manager(self):
        self.send("eve@example.test", ["dave@example.test"],
                  "Subject: needs a signature\r\nMessage-ID: <held@test>\r\n\r\nplease sign\r\n", login="eve")
        notice = mail_attaching(self.folder, "boss", b"please sign")
        accept, reject = str(notice["Reply-To"]), str(notice["To"])
        self.assertRegex(accept, r"^boss-accept-ll-\d+\.\d+\.\d+\.s\.\d+-[0-9a-f]{24}@example\.test$")
        self.assertEqual(reject, accept.replace("-accept-", "-reject-"))
        held_id = accept[len("boss-accept-ll-"):accept.rindex("-")].replace(".s.", ",S=")
        status = os.path.join(self.folder.path, "queue", "status", held_id)
        # The notices go out before the pass that sends them ends.
        wait_for(lambda: flag_of(status) == "3")
        self.assertEqual(str(notice["Subject"]), "mail signature notify")
        self.assertIn("%start comment%", notice.get_body(preferencelist=("plain",)).get_content())

        # A stranger's decision does not count, even with the right address.
        self.send("dave@example.test", [accept], "Subject: yes\r\n\r\nI approve\r\n", login="dave")
        wait_for(lambda: "no decision on message[%s]" % held_id in self.folder.read("logs/queue.log"))
        self.assertEqual(flag_of(status), "3")
        self.assertEqual(mail_with(self.folder, "dave", b"<held@test>"), [])

        # The manager accepts: the next queue scan delivers the message.
        self.send("boss@example.test", [accept], "Subject: Re: ok\r\n\r\nfine\r\n", login="boss")
        delivered = wait_for_mail(self.folder, "dave", b"<held@test>", timeout=120)
        self.assertIn(b"please sign", delivered)
        wait_for(lambda: not os.path.exists(status), timeout=60)

    def test_a_rejected_message_returns_to_its_sender_with_the_comment(self):
        self.send("eve@example.test", ["alice@example.test"],
                  "Subject: rejected\r\nMessage-ID: <rejected@test>\r\n\r\nplease reject\r\n", login="eve")
        reject = str(mail_attaching(self.folder, "boss", b"please reject")["To"])
        reply = MIMEMultipart()
        reply["Subject"] = "Re: mail signature notify"
        reply.attach(MIMEText("%start comment%Please shorten it.%end comment%\r\n"))
        self.send("boss@example.test", [reject], reply.as_string(), login="boss")
        rejection = mail_attaching(self.folder, "eve", b"please reject")
        self.assertEqual(str(rejection["Subject"]), "mail signature reject")
        body = rejection.get_body(preferencelist=("plain",)).get_content()
        self.assertIn("Hi! I am boss, who manage mail signature.", body)
        self.assertIn("--- Below this line is return information of manager.\r\n\r\nPlease shorten it.",
                      body.replace("\n", "\r\n").replace("\r\r\n", "\r\n"))
        held_id = reject[len("boss-reject-ll-"):reject.rindex("-")].replace(".s.", ",S=")
        wait_for(lambda: not os.path.exists(os.path.join(self.folder.path, "queue", "status", held_id)),
                 timeout=120)
        self.assertEqual(mail_with(self.folder, "alice", b"<rejected@test>"), [])


def mail_with(folder, user, needle):
    found = []
    for path in mailbox_files(folder, user):
        with open(path, "rb") as f:
            data = f.read()
        if needle in data:
            found.append(data)
    return found


def mail_attaching(folder, user, needle, timeout=60):
    """The first message of the mailbox with an attachment that holds needle, parsed."""
    def find():
        for data in mail_with(folder, user, b"Content-Type: message/rfc822"):
            message = email.message_from_bytes(data, policy=email.policy.default)
            for part in message.iter_attachments():
                content = part.get_payload(decode=True)
                if content is None:
                    # A message/rfc822 part in base64 stays encoded in the parser.
                    content = base64.b64decode(b"".join(part.as_bytes().split(b"\n\n", 1)[1].split()))
                if needle in content:
                    return message
        return None
    return wait_for(find, timeout=timeout)


def wait_for_mail(folder, user, needle, timeout=60):
    return wait_for(lambda: mail_with(folder, user, needle), timeout=timeout)[0]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def flag_of(status_path):
    with open(status_path, errors="replace") as f:
        return re.search(r"<flag>(-?\d+)</flag>", f.read()).group(1)


if __name__ == "__main__":
    unittest.main()
