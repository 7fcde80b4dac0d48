"""A NUL byte inside a login name or a password is refused by every login form
of every service, never taken as the end of the text: "secret", a NUL and more
bytes must not log in as "secret", nor a 200-byte password that begins so, nor
the name "carl", a NUL and "zz" as carl. The right login still works by each
form. Real clients where they carry a NUL as it stands, raw sockets where they
cannot (curl and swaks take no NUL)."""
import base64
import ftplib
import imaplib
import os
import poplib
import smtplib
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ServerTestCase  # noqa: E402
from test_password_limit import (REFUSALS, ImapFrom, Pop3From, Refused, ftp_login_from,  # noqa: E402
                                 imap_authenticate_login, pop3_user_pass_from, prepare_every_login_service,
                                 smtp_auth, vexo)

# SHA-512-crypt of "secret", the form every password takes after its first login: crypt itself
# reads a password only up to a NUL.
STORED = "{crypt}$6$Zid.hMQfsT4gx/yd$PgJ3vq9tlriTZ9kwz2FTMGgIjEptWtulhVpaHP47dpt4qv375T2T8wUk7I/" \
         "qm2OYzrnBi3cd.nNrUnw.IDRhG."
USER, RIGHT = "carl", "secret"
CASES = (
    ("NUL in the name", USER + "\0zz", RIGHT),
    ("NUL in the password", USER, RIGHT + "\0more"),
    ("200-byte password, the right one and a NUL first", USER, RIGHT + "\0" + "x" * 193),
)


def b64(text):
    return base64.b64encode(text.encode()).decode()


class Lines:
    """A raw connection that reads the server's lines."""

    def __init__(self, port, source):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
        self.replies = self.sock.makefile("rb")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def line(self):
        return self.replies.readline()

    def close(self):
        self.replies.close()
        self.sock.close()


def raw(port, source, talk):
    """Runs talk(connection) on a fresh connection; it returns whether the login was taken."""
    connection = Lines(port, source)
    try:
        connection.line()  # the greeting
        if not talk(connection):
            raise Refused()
    finally:
        connection.close()


def smtp_auth_plain_asked(port, user, password, source):
    # smtplib takes the go-ahead's text for a base64 challenge: this one is not.
    def talk(c):
        c.send("EHLO client.test\r\n")
        while c.line()[3:4] == b"-":
            pass
        c.send("AUTH PLAIN\r\n")
        if not c.line().startswith(b"334"):
            return False
        c.send(b64("\0%s\0%s" % (user, password)) + "\r\n")
        return c.line().startswith(b"235")
    raw(port, source, talk)


def pop3_auth_plain(port, user, password, source, initial):
    message = b64("\0%s\0%s" % (user, password))

    def talk(c):
        if initial:
            c.send("AUTH PLAIN %s\r\n" % message)
        else:
            c.send("AUTH PLAIN\r\n")
            if not c.line().startswith(b"+"):
                return False
            c.send(message + "\r\n")
        return c.line().startswith(b"+OK")
    raw(port, source, talk)


def pop3_auth_login(port, user, password, source):
    def talk(c):
        c.send("AUTH LOGIN\r\n")
        for answer in (user, password):
            if not c.line().startswith(b"+ "):
                return False
            c.send(b64(answer) + "\r\n")
        return c.line().startswith(b"+OK")
    raw(port, source, talk)


def imap_tagged(c):
    while True:
        line = c.line()
        if not line or line.startswith(b"a1 "):
            return line.startswith(b"a1 OK")


def quoted(text):
    return b'"' + text.encode().replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def imap_login_quoted(port, user, password, source):
    def talk(c):
        c.send(b"a1 LOGIN " + quoted(user) + b" " + quoted(password) + b"\r\n")
        return imap_tagged(c)
    raw(port, source, talk)


def imap_login_literal(port, user, password, source):
    def talk(c):
        name, secret = user.encode(), password.encode()
        c.send(b"a1 LOGIN {%d}\r\n" % len(name))
        if not c.line().startswith(b"+"):
            return False
        c.send(name + b" {%d}\r\n" % len(secret))
        if not c.line().startswith(b"+"):
            return False
        c.send(secret + b"\r\n")
        return imap_tagged(c)
    raw(port, source, talk)


# (form, service, login(port, user, password, source address)), each raising when refused.
FORMS = (
    ("SMTP AUTH PLAIN, initial response (smtplib)", "smtp",
     lambda p, u, w, s: smtp_auth(p, u, w, s, "PLAIN", True)),
    ("SMTP AUTH PLAIN", "smtp", smtp_auth_plain_asked),
    ("SMTP AUTH LOGIN, initial response (smtplib)", "smtp",
     lambda p, u, w, s: smtp_auth(p, u, w, s, "LOGIN", True)),
    ("SMTP AUTH LOGIN (smtplib)", "smtp", lambda p, u, w, s: smtp_auth(p, u, w, s, "LOGIN", False)),
    ("POP3 USER/PASS (poplib)", "pop3", pop3_user_pass_from),
    ("POP3 AUTH PLAIN, initial response", "pop3", lambda p, u, w, s: pop3_auth_plain(p, u, w, s, True)),
    ("POP3 AUTH PLAIN", "pop3", lambda p, u, w, s: pop3_auth_plain(p, u, w, s, False)),
    ("POP3 AUTH LOGIN", "pop3", pop3_auth_login),
    ("IMAP LOGIN, quoted", "imap4", imap_login_quoted),
    ("IMAP LOGIN, literals", "imap4", imap_login_literal),
    ("IMAP AUTHENTICATE LOGIN (imaplib)", "imap4", imap_authenticate_login),
    ("FTP USER/PASS (ftplib)", "ftp", ftp_login_from),
    ("VEXO AUTH", "vexo", lambda p, u, w, s: vexo(p, s, "AUTH %s %s" % (u, w))),
    ("VEXO USER/PASS", "vexo", lambda p, u, w, s: vexo(p, s, "USER " + u, "PASS " + w)),
)


class LoginNulTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        prepare_every_login_service(cls)
        cls.folder.set_table("userauth.cfg", "user",
                             "<item>\n<name>%s</name>\n<domain></domain>\n<password>%s</password>\n"
                             "<netstorecontrol>1</netstorecontrol>\n</item>\n" % (USER, STORED))
        cls.start_server()

    def test_every_form_refuses_a_nul_in_the_name_or_password_and_takes_the_right_login(self):
        for number, (form, service, login) in enumerate(FORMS):
            # An address of its own for each form: its three refusals never slow another form down.
            source = "127.0.0.%d" % (20 + number)
            for case, user, password in CASES:
                with self.subTest(form=form, case=case):
                    with self.assertRaises(REFUSALS + (Refused, smtplib.SMTPException, OSError, EOFError)):
                        login(self.ports[service], user, password, source)
            with self.subTest(form=form, case="the right login"):
                login(self.ports[service], USER, RIGHT, source)


if __name__ == "__main__":
    unittest.main()
