"""Commands by mail against the real server: a user changes the password
by mailing the mailbox itself and then logs in with the new one over POP3;
a wrong password is answered with nothing and changes nothing; help is
answered from the installed help file. Real smtplib and poplib
clients on loopback."""
import base64
import glob
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import wait_for  # noqa: E402

SECRET_MD5 = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"  # "secret"


def encoded(subject):
    return "=?utf-8?B?%s?=" % base64.b64encode(subject.encode()).decode()


class MailCommandsTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp", "pop3")}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_mail_domain(cls.folder, [])
        items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n<password>%s</password>\n"
                        "<remotecontrol>1</remotecontrol>\n</item>\n" % (name, SECRET_MD5)
                        for name in ("ann", "bob", "cat"))
        cls.folder.set_tables("userauth.cfg", "<database>\n<user>\n%s</user>\n<useralias/>\n</database>\n" % items)
        cls.start_server(output="dorvex.out")

    def send(self, sender, to, subject, body="command body\r\n"):
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.ehlo("client.test")
            refused = client.sendmail(sender, [to], "From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s"
                                      % (sender, to, subject, body))
            self.assertEqual({}, refused)

    def inbox(self, user):
        return sorted(p for p in glob.glob(os.path.join(self.folder.path, "store", user, "INBOX", "*"))
                      if not os.path.basename(p).startswith("."))

    def queue_log(self):
        path = os.path.join(self.folder.path, "logs", "queue.log")
        return self.folder.read("logs/queue.log") if os.path.exists(path) else ""

    def pop3_login(self, user, password):
        return dorvex.pop3_login(self.ports["pop3"], user, password)

    def test_password_changed_by_mail_works_for_pop3(self):
        new = "n3w-Pass"
        self.send("friend@far.test", "ann@example.test",
                  "command=chgpasswd&password=secret&newpasswd=%s" % new, "Please change it.\r\n")
        replies = wait_for(lambda: self.inbox("ann"), "the confirmation in ann's mailbox")
        self.assertEqual(1, len(replies))
        with open(replies[0], encoding="utf-8", newline="") as f:
            reply = f.read()
        self.assertIn("Subject: %s\r\n" % encoded("remote setup success"), reply)
        self.assertIn("change password success", reply)
        self.assertNotIn(new, reply)
        self.assertNotIn("Please change it.", reply)  # the command mail itself is not stored

        self.assertIsNone(self.pop3_login("ann", "secret"))
        client = self.pop3_login("ann", new)
        self.assertIsNotNone(client)
        try:
            count, _ = client.stat()
            self.assertEqual(1, count)
            lines = client.retr(1)[1]
            self.assertIn(("Subject: %s" % encoded("remote setup success")).encode(), lines)
        finally:
            client.quit()
        self.assertNotIn(new, self.queue_log())

    def test_a_wrong_password_gets_no_answer_and_changes_nothing(self):
        self.send("guesser@far.test", "bob@example.test", "command=chgpasswd&password=Tr1al9&newpasswd=stolen")
        wait_for(lambda: "bob@example.test, remote setup refused" in self.queue_log(), "the refusal")
        # The message that followed it is delivered, and it is the only one.
        self.send("friend@far.test", "bob@example.test", "lunch?", "see you at noon\r\n")
        stored = wait_for(lambda: self.inbox("bob"), "the ordinary message")
        self.assertEqual(1, len(stored))
        with open(stored[0], encoding="utf-8", newline="") as f:
            self.assertIn("Subject: lunch?", f.read())
        self.assertIsNone(self.pop3_login("bob", "stolen"))
        client = self.pop3_login("bob", "secret")
        self.assertIsNotNone(client)
        client.quit()
        self.assertNotIn("Tr1al9", self.queue_log())

    def test_help_is_answered_from_the_help_file(self):
        self.send("friend@far.test", "cat@example.test", "Command=Help")
        replies = wait_for(lambda: self.inbox("cat"), "the help reply")
        self.assertEqual(1, len(replies))
        with open(replies[0], encoding="utf-8", newline="") as f:
            reply = f.read()
        self.assertIn("Subject: %s\r\n" % encoded("remote setup help"), reply)
        self.assertIn("To: cat@example.test", reply)
        # The help text the installation put into the language folder.
        self.assertIn("Setting up your mailbox by mail\r\n", reply)
        self.assertIn("password=OLD&command=chgpasswd&newpasswd=NEW\r\n", reply)


if __name__ == "__main__":
    unittest.main()
