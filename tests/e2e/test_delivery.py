"""Local delivery end to end: messages handed to the real server by smtplib and
swaks, followed into the mailbox files of users, aliases, groups and the
catch-all mailbox."""
import os
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, queued, write_mail_domain  # noqa: E402

SENDER = "sender@remote.test"
USERS = ("alice", "bob", "carol", "catchall")


class DeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.port = free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.port})
        write_mail_domain(cls.folder, USERS, aliases={"boss": "alice"}, groups={"team": "alice;bob"},
                          catch_all="catchall")
        cls.folder.start()
        cls.folder.wait_for_port(cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def send(self, recipients, message_id, body="hello\r\n"):
        message = "Message-ID: <%s>\r\nSubject: %s\r\n\r\n%s" % (message_id, message_id, body)
        with smtplib_client(self.port) as client:
            self.assertEqual(client.sendmail(SENDER, recipients, message), {})

    def test_each_kind_of_local_recipient_gets_one_copy_with_its_trace_headers(self):
        # recipient -> {mailbox: Delivered-To lines above the Received line}
        cases = {
            "alice@example.test": {"alice": ["alice@example.test"]},
            "boss@example.test": {"alice": ["boss@example.test"]},
            "team@example.test": {"alice": ["alice@example.test", "team@example.test"],
                                  "bob": ["bob@example.test", "team@example.test"]},
            "stranger@example.test": {"catchall": ["stranger@example.test"]},
        }
        for number, recipient in enumerate(cases):
            result = subprocess.run(
                ["swaks", "--server", "127.0.0.1", "--port", str(self.port), "--helo", "client.test",
                 "--from", SENDER, "--to", recipient, "--header", "Message-ID: <route-%d@test>" % number,
                 "--header", "Subject: route %d" % number],
                capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        wait_for_empty_queue(self.folder)
        for number, (recipient, expected) in enumerate(cases.items()):
            with self.subTest(recipient=recipient):
                found = copies_by_mailbox(self.folder, b"<route-%d@test>" % number)
                self.assertEqual(sorted(found), sorted(expected))
                for mailbox, delivered_to in expected.items():
                    self.assertEqual(len(found[mailbox]), 1, mailbox)
                    prefix = ("Return-Path: <%s>\r\n" % SENDER
                              + "".join("Delivered-To: %s\r\n" % a for a in delivered_to)
                              + "Received: from client.test ([127.0.0.1])\r\n"
                              "\t(envelope-sender <%s>)\r\n\tby 127.0.0.1 with ESMTP\r\n\tfor <%s>; "
                              % (SENDER, recipient)).encode()
                    self.assertTrue(found[mailbox][0].startswith(prefix), found[mailbox][0][:400])

    def test_dot_lines_arrive_in_wire_form_also_through_a_group_copy(self):
        # A first body line "." and a last line ".": both ends of the stuffing.
        body = ".\r\nfirst\r\n..\r\n.x\r\n.\r\n"
        self.send(["carol@example.test", "team@example.test"], "dots@test", body)
        wait_for_empty_queue(self.folder)
        found = copies_by_mailbox(self.folder, b"<dots@test>")
        self.assertEqual(sorted(found), ["alice", "bob", "carol"])
        for mailbox, copies in found.items():
            with self.subTest(mailbox=mailbox):
                self.assertEqual(len(copies), 1)
                self.assertTrue(copies[0].endswith(b"\r\n\r\n..\r\nfirst\r\n...\r\n..x\r\n..\r\n.\r\n"),
                                copies[0][-80:])


def smtplib_client(port):
    client = smtplib.SMTP("127.0.0.1", port, timeout=60)
    client.ehlo("client.test")
    return client


def mailbox_files(folder, user):
    inbox = os.path.join(folder.path, "store", user, "INBOX")
    try:
        names = os.listdir(inbox)
    except FileNotFoundError:
        return []
    # Names starting with "." are deliveries in progress.
    return [os.path.join(inbox, n) for n in names if not n.startswith(".")]


def copies_by_mailbox(folder, needle):
    """Every stored message that holds needle, by mailbox."""
    found = {}
    for user in USERS:
        for path in mailbox_files(folder, user):
            with open(path, "rb") as f:
                data = f.read()
            if needle in data:
                found.setdefault(user, []).append(data)
    return found


def wait_for_empty_queue(folder, timeout=60):
    """Waits until the queue holds no message: every delivery, group copies
    included, has ended."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not queued(folder):
            return
        time.sleep(0.05)
    raise TimeoutError("queue still holds %r" % queued(folder))


if __name__ == "__main__":
    unittest.main()
