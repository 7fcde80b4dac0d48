"""Recipients beyond the installed limit of a transaction (maxrcpttocount 50)
are refused for now, not for good (RFC 5321 4.5.3.1.10): smtplib's sendmail
delivers the first 50 and reports the 51st with 452, which the sender
delivers in a transaction of its own."""
import glob
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ServerTestCase, free_port, wait_for, write_mail_domain  # noqa: E402

USERS = ["u%02d" % n for n in range(1, 52)]


class RecipientLimitTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        cls.ports["smtp"] = free_port()
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, USERS)
        cls.start_server()

    def inbox(self, user):
        return sorted(glob.glob(os.path.join(self.folder.path, "store", user, "INBOX", "*")))

    def delivered(self):
        return {user: len(self.inbox(user)) for user in USERS}

    def test_the_51st_recipient_gets_452_and_the_first_50_are_delivered(self):
        recipients = ["%s@example.test" % user for user in USERS]
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.ehlo("client.test")
            refused = client.sendmail("sender@remote.test", recipients, "Subject: many\r\n\r\nhello\r\n")
            self.assertEqual({recipients[50]: (452, b"sorry, too many recipients")}, refused)
            # The sender's next transaction takes the rest.
            self.assertEqual({}, client.sendmail("sender@remote.test", recipients[50:],
                                                 "Subject: the rest\r\n\r\nhello\r\n"))
        wait_for(lambda: all(count == 1 for count in self.delivered().values()), "one message for each")
        with open(self.inbox(USERS[50])[0], "rb") as f:
            self.assertIn(b"Subject: the rest\r\n", f.read())
        log = self.folder.read("logs/smtp.log")
        self.assertEqual(1, log.count("message denied because of more 'RCPT TO' than allowed"))


if __name__ == "__main__":
    unittest.main()
