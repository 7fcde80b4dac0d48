"""Password guessing on POP3, IMAP and SMTP AUTH: wrong passwords from one
address are slowed, then refused unchecked, even a right one then; a right
password from another address still logs in. Right passwords arriving
together from one address (an office behind one router) all log in. Loopback
counts like any other address: each test logs in from a loopback address of
its own."""
import base64
import imaplib
import os
import poplib
import smtplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402

# More than the ten failures that refuse an account at an address.
GUESSES = 12
# More logins at once than the failures that refuse an address (20).
TOGETHER = 30
OFFICE = ["user%02d" % i for i in range(TOGETHER)]


def bound_to_source(client_class):
    """The client class of poplib or imaplib, connecting from a given loopback address."""
    class Bound(client_class):
        def __init__(self, source, port):
            self.source = source
            super().__init__("127.0.0.1", port, timeout=120)

        def _create_socket(self, timeout):
            return socket.create_connection((self.host, self.port), timeout, source_address=(self.source, 0))
    return Bound


SourcePop3 = bound_to_source(poplib.POP3)
SourceImap = bound_to_source(imaplib.IMAP4)


class LoginThrottleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "smtp", "pop3", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, ["alice"] + OFFICE)
        cls.folder.serve([cls.ports["smtp"], cls.ports["pop3"], cls.ports["imap4"]])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def pop3_login(self, source, password, user="alice", ready=None):
        client = SourcePop3(source, self.ports["pop3"])
        try:
            client.user(user)
            if ready:
                ready.wait(120)
            client.pass_(password)
        except poplib.error_proto:
            return False
        finally:
            client.close()
        return True

    def imap_login(self, source, password, user="alice", ready=None):
        client = SourceImap(source, self.ports["imap4"])
        try:
            if ready:
                ready.wait(120)
            client.login(user, password)
        except imaplib.IMAP4.error:
            return False
        finally:
            client.shutdown()
        return True

    def smtp_login(self, source, password):
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=120,
                          source_address=(source, 0)) as client:
            client.ehlo("client.test")
            try:
                client.login("alice", password)
            except (smtplib.SMTPAuthenticationError, smtplib.SMTPServerDisconnected):
                return False
        return True

    def check_guessing(self, login, guesser, fresh):
        """login(source, password) -> logged in. Guesses at once, as a guesser
        would: no more are checked than the refusal limit allows."""
        self.assertTrue(login(fresh, "secret"), "a right password logs in")
        results = [None] * GUESSES

        def guess(i):
            results[i] = login(guesser, "wrong%d" % i)

        threads = [threading.Thread(target=guess, args=(i,)) for i in range(GUESSES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        self.assertEqual(results, [False] * GUESSES)
        # Refused unchecked now: not even the right password gets through from there.
        started = time.monotonic()
        self.assertFalse(login(guesser, "secret"))
        self.assertLess(time.monotonic() - started, 5.0, "a refusal waits no delay")
        # The guesses of one address lock no one else out.
        self.assertTrue(login(fresh, "secret"))

    def test_pop3_user_pass_and_auth(self):
        self.check_guessing(self.pop3_login, "127.0.0.2", "127.0.0.3")
        # AUTH passes the same gate.
        client = SourcePop3("127.0.0.2", self.ports["pop3"])
        try:
            with self.assertRaises(poplib.error_proto):
                client._shortcmd("AUTH PLAIN " + base64.b64encode(b"\0alice\0secret").decode())
        finally:
            client.close()

    def test_imap_login_and_authenticate(self):
        self.check_guessing(self.imap_login, "127.0.0.4", "127.0.0.5")
        # AUTHENTICATE passes the same gate.
        client = SourceImap("127.0.0.4", self.ports["imap4"])
        answers = iter([b"alice", b"secret"])
        try:
            with self.assertRaises(imaplib.IMAP4.error):
                client.authenticate("LOGIN", lambda challenge: next(answers))
        finally:
            client.shutdown()

    def check_together(self, login, source, users):
        """TOGETHER right logins from one address, their passwords sent at
        once (each client connected and waiting first): all log in."""
        ready = threading.Barrier(len(users))
        results = [None] * len(users)

        def one(i):
            results[i] = login(source, "secret", users[i], ready)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(len(users))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        self.assertEqual(results, [True] * len(users))

    def test_right_logins_together(self):
        # POP3 allows one session per mailbox: thirty accounts at once.
        self.check_together(self.pop3_login, "127.0.0.8", OFFICE)
        # IMAP: thirty sessions of one account, then over ten accounts.
        self.check_together(self.imap_login, "127.0.0.9", ["alice"] * TOGETHER)
        self.check_together(self.imap_login, "127.0.0.9", [OFFICE[i % 10] for i in range(TOGETHER)])

    def test_smtp_auth(self):
        self.check_guessing(self.smtp_login, "127.0.0.6", "127.0.0.7")


if __name__ == "__main__":
    unittest.main()
