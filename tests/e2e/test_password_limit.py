"""A password longer than the limit of 64 characters is refused by every service that
takes one, never cut: its first 64 characters, right as they are, must not log in.
One of up to 64 logs in by every login form of every service, with real clients:
the base64 line of AUTH LOGIN is 88 characters long for 64 bytes."""
import ftplib
import imaplib
import os
import poplib
import smtplib
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import AdminClient, ServerTestCase, free_port, md5_form  # noqa: E402

RIGHT = "".join(chr(ord("a") + i % 26) for i in range(64))
# Letters, digits and marks that every client passes as they are.
MARKS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#+-._~"
LENGTHS = (60, 61, 64)


def password_of(length):
    # Begins with a letter: swaks would take a leading "-" for an option.
    return MARKS[length % 52] + "".join(MARKS[(7 * i + length) % len(MARKS)] for i in range(1, length))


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


class Refused(Exception):
    pass


# Every form logs in from an address of its own: failures of one address slow down the next
# logins of that address, whichever service they go to.
class Pop3From(poplib.POP3):
    def __init__(self, port, source):
        self.source = source
        super().__init__("127.0.0.1", port, timeout=60)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, source_address=(self.source, 0))


class ImapFrom(imaplib.IMAP4):
    def __init__(self, port, source):
        self.source = source
        super().__init__("127.0.0.1", port, timeout=60)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, source_address=(self.source, 0))


def smtp_auth(port, user, password, source, mechanism, initial):
    with smtplib.SMTP("127.0.0.1", port, timeout=60, source_address=(source, 0)) as client:
        client.ehlo("client.test")
        client.user, client.password = user, password
        method = client.auth_login if mechanism == "LOGIN" else client.auth_plain
        client.auth(mechanism, method, initial_response_ok=initial)


def swaks(port, user, password, source, mechanism):
    result = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % port, "--local-interface", source,
                             "--auth", mechanism, "--auth-user", user, "--auth-password", password,
                             "--quit-after", "AUTH", "--timeout", "60"], capture_output=True, timeout=120)
    if result.returncode != 0:
        raise Refused(result.stdout.decode(errors="replace")[-300:])


def curl(url, user, password, source, mechanism, *extra):
    # The credentials go through a file, as a password on the command line is seen by everyone.
    with tempfile.NamedTemporaryFile("w", suffix=".netrc") as netrc:
        netrc.write("machine 127.0.0.1 login %s password %s\n" % (user, password))
        netrc.flush()
        result = subprocess.run(["curl", "-sS", "--max-time", "60", "--interface", source, "--netrc-file",
                                 netrc.name, "--login-options", "AUTH=" + mechanism, *extra, url],
                                capture_output=True, timeout=120)
    if result.returncode != 0:
        raise Refused(result.stderr.decode(errors="replace"))


def curl_smtp(port, user, password, source, mechanism):
    with tempfile.NamedTemporaryFile("wb", suffix=".eml") as message:
        message.write(b"Subject: length\r\n\r\nhello\r\n")
        message.flush()
        curl("smtp://127.0.0.1:%d/client.test" % port, user, password, source, mechanism, "--mail-from",
             "%s@example.test" % user, "--mail-rcpt", "%s@example.test" % user, "-T", message.name)


def pop3_user_pass_from(port, user, password, source):
    client = Pop3From(port, source)
    try:
        client.user(user)
        client.pass_(password)
        client.quit()
    finally:
        client.close()


def imap_login_from(port, user, password, source):
    with ImapFrom(port, source) as client:
        client.login(user, password)
        client.logout()


def imap_authenticate_login(port, user, password, source):
    answers = [user.encode(), password.encode()]
    with ImapFrom(port, source) as client:
        client.authenticate("LOGIN", lambda challenge: answers.pop(0))
        client.logout()


def ftp_login_from(port, user, password, source):
    with ftplib.FTP() as client:
        client.connect("127.0.0.1", port, timeout=60, source_address=(source, 0))
        client.login(user, password)
        client.quit()


def vexo(port, source, *lines):
    with socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0)) as sock:
        replies = sock.makefile("rb")
        replies.readline()
        for line in lines:
            sock.sendall(line.encode() + b"\r\n")
            reply = replies.readline()
        if reply != b"@ OK \r\n":
            raise Refused(reply)


def admin_login(port, user, password, source):
    reply = AdminClient(port, source).request("100", username=user, password=password, version="4.50626")
    if reply.findtext("result") != "success":
        raise Refused(reply.findtext("result"))


# (form, service, login(port, user, password, source address)); the admin form logs in as an administrator.
FORMS = (
    ("SMTP AUTH LOGIN (smtplib)", "smtp", lambda p, u, w, s: smtp_auth(p, u, w, s, "LOGIN", False)),
    ("SMTP AUTH LOGIN, initial response (smtplib)", "smtp", lambda p, u, w, s: smtp_auth(p, u, w, s, "LOGIN", True)),
    ("SMTP AUTH LOGIN (swaks)", "smtp", lambda p, u, w, s: swaks(p, u, w, s, "LOGIN")),
    ("SMTP AUTH LOGIN (curl)", "smtp", lambda p, u, w, s: curl_smtp(p, u, w, s, "LOGIN")),
    ("SMTP AUTH PLAIN (smtplib)", "smtp", lambda p, u, w, s: smtp_auth(p, u, w, s, "PLAIN", True)),
    ("SMTP AUTH PLAIN (swaks)", "smtp", lambda p, u, w, s: swaks(p, u, w, s, "PLAIN")),
    ("POP3 USER/PASS (poplib)", "pop3", pop3_user_pass_from),
    ("POP3 AUTH LOGIN (curl)", "pop3", lambda p, u, w, s: curl("pop3://127.0.0.1:%d/" % p, u, w, s, "LOGIN")),
    ("POP3 AUTH PLAIN (curl)", "pop3", lambda p, u, w, s: curl("pop3://127.0.0.1:%d/" % p, u, w, s, "PLAIN")),
    ("IMAP LOGIN (imaplib)", "imap4", imap_login_from),
    ("IMAP AUTHENTICATE LOGIN (imaplib)", "imap4", imap_authenticate_login),
    ("IMAP AUTHENTICATE LOGIN (curl)", "imap4",
     lambda p, u, w, s: curl("imap://127.0.0.1:%d/INBOX" % p, u, w, s, "LOGIN", "-X", "NOOP")),
    ("FTP USER/PASS (ftplib)", "ftp", ftp_login_from),
    ("VEXO AUTH", "vexo", lambda p, u, w, s: vexo(p, s, "AUTH %s %s" % (u, w))),
    ("VEXO USER/PASS", "vexo", lambda p, u, w, s: vexo(p, s, "USER " + u, "PASS " + w)),
    ("admin login", "admin", admin_login),
)


def prepare_every_login_service(cls):
    """A program folder with a port for every service that takes a login."""
    cls.prepare_admin_folder()
    for name in ("smtp", "pop3", "imap4", "ftp", "vexo"):
        cls.ports[name] = free_port()
    cls.folder.write_service_cfg(cls.ports)


class PasswordLimitTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        prepare_every_login_service(cls)
        accounts = [("carl", RIGHT)] + [("p%d" % n, password_of(n)) for n in LENGTHS]
        cls.folder.set_table("userauth.cfg", "user", "".join(
            "<item>\n<name>%s</name>\n<domain></domain>\n<password>%s</password>\n"
            "<netstorecontrol>1</netstorecontrol>\n</item>\n" % (name, md5_form(word)) for name, word in accounts))
        cls.folder.set_tables("adminuser.cfg", "<database>\n<adminuser>\n%s</adminuser>\n</database>\n" % "".join(
            "<item><username>a%d</username><password>%s</password><usertype>0</usertype><adminrange></adminrange>"
            "</item>\n" % (n, md5_form(password_of(n))) for n in LENGTHS))
        cls.start_server()

    def test_the_first_64_characters_of_a_longer_password_do_not_log_in(self):
        logins = (("pop3", pop3_user_pass), ("imap4", imap_login), ("smtp", smtp_auth_plain),
                  ("ftp", ftp_login))
        for service, login in logins:
            with self.subTest(service=service):
                login(self.ports[service], RIGHT)  # the password as it is logs in
                with self.assertRaises(REFUSALS):
                    login(self.ports[service], RIGHT + "X")

    def test_every_login_form_takes_passwords_up_to_64_bytes_and_refuses_65(self):
        for number, (form, service, login) in enumerate(FORMS):
            prefix = "a" if service == "admin" else "p"
            source = "127.0.0.%d" % (10 + number)
            for length in LENGTHS:
                with self.subTest(form=form, length=length):
                    login(self.ports[service], "%s%d" % (prefix, length), password_of(length), source)
            # 65 bytes: the right 64 and one more, which a cut would let in.
            with self.subTest(form=form, length=65):
                with self.assertRaises(REFUSALS + (Refused, smtplib.SMTPException)):
                    login(self.ports[service], "%s64" % prefix, password_of(64) + "X", source)

if __name__ == "__main__":
    unittest.main()
