"""What follows a delivery into a mailbox, end to end: the owner's auto-reply
(once per sender, with the null reverse path, never to list mail nor to the
null sender) leaving through a real SMTP server (aiosmtpd), the quota
warning read by POP3, and the SMS notice written to the SMS queue folder."""
import base64
import glob
import os
import poplib
import smtplib
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, write_mail_domain  # noqa: E402

PASSWORD = "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n"  # "secret"


def b64(text):
    return "{BASE64}" + base64.b64encode(text.encode()).decode()


class QueueNoticesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.sink = SmtpSink(cls.folder.path)
        cls.smtp, cls.pop3 = free_port(), free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.smtp, "pop3": cls.pop3})
        write_mail_domain(cls.folder, [])
        cls.folder.set_tables("userauth.cfg", (
            "<database>\n<user>\n"
            "<item>\n<name>alice</name>\n<domain></domain>\n%s<autoreplystatus>1</autoreplystatus>\n"
            "<mailnotifystatus>1</mailnotifystatus>\n</item>\n"
            "<item>\n<name>quinn</name>\n<domain></domain>\n%s<mailquota>4000</mailquota>\n"
            "<warninglimit>50</warninglimit>\n</item>\n"
            "</user>\n<useralias/>\n</database>\n") % (PASSWORD, PASSWORD))
        cls.folder.write("store/alice/userinfo.dat", (
            "<database>\n<autoreply>\n<content>%s</content>\n</autoreply>\n"
            "<smssetup>\n<mobile>+4915112345</mobile>\n<usesystemset>1</usesystemset>\n</smssetup>\n"
            "</database>\n") % b64("I am away until Monday."))
        cls.folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "<mailfromempty>1</mailfromempty>\n</option>\n"
            "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>far.test:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n"
            "<smssetup>\n<active>1</active>\n<usetype>1</usetype>\n<msgformat>%s</msgformat>\n"
            "<modem>\n<length>70</length>\n</modem>\n</smssetup>\n</database>\n")
            % (cls.sink.port, b64("Mail from %sender%: %subject%")))
        cls.sink.wait_ready()
        cls.folder.start()
        cls.folder.wait_for_port(cls.smtp)
        cls.folder.wait_for_port(cls.pop3)

        cls.send("ann@far.test", "alice@example.test", "first")
        # The reply goes to the first message: it is done before the next comes.
        cls.wait_for_empty_queue()
        cls.send("ANN@far.test", "alice@example.test", "second")
        cls.send("list@far.test", "alice@example.test", "digest", "List-Id: <team.far.test>\r\n")
        cls.send("", "alice@example.test", "notice")
        cls.send("ann@far.test", "quinn@example.test", "big", body=("x" * 70 + "\r\n") * 36)
        cls.wait_for_empty_queue()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        for stream in (cls.folder.process.stdout, cls.folder.process.stderr):
            stream.close()
        cls.sink.stop()

    @classmethod
    def send(cls, sender, recipient, tag, extra="", body="hello\r\n"):
        message = ('From: "Ann Far" <%s>\r\nSubject: %s\r\nMessage-ID: <%s@test>\r\n%s\r\n%s'
                   % (sender or "daemon@far.test", tag, tag, extra, body))
        with smtplib.SMTP("127.0.0.1", cls.smtp, timeout=60) as client:
            client.ehlo("client.test")
            # smtplib sends "MAIL FROM:<>" for an empty sender.
            client.mail(sender)
            client.rcpt(recipient)
            client.data(message)

    @classmethod
    def wait_for_empty_queue(cls, timeout=60):
        """Every message and every reply it caused has left the queue."""
        status = os.path.join(cls.folder.path, "queue", "status")
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not [n for n in os.listdir(status) if not n.startswith(".")]:
                return
            time.sleep(0.05)
        raise TimeoutError("queue still holds %r" % os.listdir(status))

    def test_one_auto_reply_to_the_sender_and_none_to_list_mail_or_the_null_sender(self):
        messages = self.sink.messages()
        self.assertEqual(len(messages), 1, messages)
        sender, recipients, content = messages[0]
        self.assertIn(sender, ("", "<>"))
        self.assertEqual(recipients, "ann@far.test")
        self.assertIn(b"From: alice@example.test\r\nTo: ann@far.test\r\n", content)
        self.assertIn(b"Subject: [Auto-Reply] first\r\nAuto-Submitted: auto-replied\r\n", content)
        self.assertIn(b"\r\n\r\nI am away until Monday.\r\n", content)
        # Every message was stored all the same.
        self.assertEqual(len(self.inbox("alice")), 4)
        log = self.folder.read("logs/queue.log")
        self.assertIn("unable to auto-reply: the sender already had an auto-reply in the last 7 days", log)
        self.assertIn("unable to auto-reply: the message is an automatic reply or list mail", log)

    def test_quota_warning_arrives_when_the_mailbox_passes_its_limit(self):
        client = poplib.POP3("127.0.0.1", self.pop3, timeout=60)
        try:
            client.user("quinn")
            client.pass_("secret")
            count, _ = client.stat()
            self.assertEqual(count, 2)
            texts = [b"\r\n".join(client.retr(n)[1]) for n in (1, 2)]
        finally:
            client.quit()
        warnings = [t for t in texts if b"Subject: =?utf-8?B?cXVvdGEgd2FybmluZw==?=" in t]
        self.assertEqual(len(warnings), 1, texts)
        self.assertIn(b"To: quinn@example.test", warnings[0])
        self.assertIn(b"The quota of your mailbox has attached to warning limit line.", warnings[0])

    def test_sms_notice_for_each_new_mail_in_the_sms_queue(self):
        texts = []
        for path in glob.glob(os.path.join(self.folder.path, "queue", "vexo", "*")):
            root = ET.parse(path).getroot()
            self.assertEqual(root.findtext(".//sendto"), "+4915112345")
            self.assertEqual(root.findtext(".//sender"), "alice@example.test")
            content = root.findtext(".//content")
            self.assertTrue(content.startswith("{UCS2}"), content)
            texts.append(base64.b64decode(content[6:]).decode("utf-16-le"))
        self.assertEqual(sorted(texts), ["Mail from Ann Far: digest", "Mail from Ann Far: first",
                                         "Mail from Ann Far: notice", "Mail from Ann Far: second"])

    def inbox(self, user):
        return [p for p in glob.glob(os.path.join(self.folder.path, "store", user, "INBOX", "*"))
                if not os.path.basename(p).startswith(".")]


if __name__ == "__main__":
    unittest.main()
