"""A password longer than the limit of 64 characters is refused by every service that
takes one, never cut: its first 64 characters, right as they are, must not log in."""
import ftplib
import imaplib
import os
import poplib
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ServerTestCase, free_port, md5_form  # noqa: E402

RIGHT = "".join(chr(ord("a") + i % 26) for i in range(64))


def pop3_user_pass(port, password):
    client = poplib.POP3("127.0.0.1", port, timeout=60)
    try:
        client.user("carl")
        client.pass_(password)
        client.quit()
    finally:
        client.close()


def imap_login(port, password):
    with imaplib.IMAP4("127.0.0.1", port, timeout=60) as client:
        client.login("carl", password)
        client.logout()


def smtp_auth_plain(port, password):
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
        client.ehlo("client.test")
        client.user, client.password = "carl", password
        client.auth("PLAIN", client.auth_plain)


def ftp_login(port, password):
    with ftplib.FTP() as client:
        client.connect("127.0.0.1", port, timeout=60)
        client.login("carl", password)
        client.quit()


REFUSALS = (poplib.error_proto, imaplib.IMAP4.error, smtplib.SMTPAuthenticationError, ftplib.error_perm)


class PasswordLimitTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        for name in ("smtp", "pop3", "imap4", "ftp"):
            cls.ports[name] = free_port()
        cls.folder.write_service_cfg(cls.ports)
        cls.folder.set_table("userauth.cfg", "user",
                             "<item>\n<name>carl</name>\n<domain></domain>\n<password>%s</password>\n"
                             "<netstorecontrol>1</netstorecontrol>\n</item>\n" % md5_form(RIGHT))
        cls.start_server()

    def test_the_first_64_characters_of_a_longer_password_do_not_log_in(self):
        logins = (("pop3", pop3_user_pass), ("imap4", imap_login), ("smtp", smtp_auth_plain),
                  ("ftp", ftp_login))
        for service, login in logins:
            with self.subTest(service=service):
                login(self.ports[service], RIGHT)  # the password as it is logs in
                with self.assertRaises(REFUSALS):
                    login(self.ports[service], RIGHT + "X")


if __name__ == "__main__":
    unittest.main()
