"""A session ends right after its last reply: SMTP and POP3 QUIT and IMAP
LOGOUT, through real clients, are followed at once by the end of the
connection, and the reply arrives whole, ended in order and not by a reset,
when the client has pipelined more commands behind it or keeps writing."""
import imaplib
import os
import smtplib
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, pop3_login, write_mail_domain  # noqa: E402

# Far below the pause sessions used to keep before their close, and far
# above what a loaded machine needs to pass one FIN over loopback.
PROMPT = 0.2


def seconds_to_end(sock, stream):
    """Reads what is left up to the end of the connection: the seconds it
    took and the bytes that came."""
    sock.settimeout(30)
    start = time.monotonic()
    rest = stream.read()
    return time.monotonic() - start, rest


class SessionEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "smtp", "pop3", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, ["ann"])
        cls.folder.serve([cls.ports[name] for name in ("smtp", "pop3", "imap4")])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_connection_ends_with_the_last_reply(self):
        for _ in range(3):
            with self.subTest("smtp"):
                smtp = smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30)
                smtp.sendmail("x@remote.test", ["ann@example.test"], "Subject: end\r\n\r\nbody\r\n")
                self.assertEqual(smtp.docmd("QUIT")[0], 221)
                took, rest = seconds_to_end(smtp.sock, smtp.file)
                smtp.close()
                self.assertEqual(rest, b"")
                self.assertLess(took, PROMPT)
            with self.subTest("pop3"):
                pop3 = pop3_login(self.ports["pop3"], "ann", "secret")
                self.assertTrue(pop3._shortcmd("QUIT").startswith(b"+OK"))
                took, rest = seconds_to_end(pop3.sock, pop3.file)
                pop3.close()
                self.assertEqual(rest, b"")
                self.assertLess(took, PROMPT)
            with self.subTest("imap4"):
                imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=30)
                imap.login("ann", "secret")
                imap.select("INBOX")
                imap.state = "LOGOUT"
                self.assertEqual(imap._simple_command("LOGOUT")[0], "BYE")
                took, rest = seconds_to_end(imap.sock, imap.file)
                imap.sock.close()
                # imaplib returns at the BYE; the tagged OK may still be unread.
                self.assertRegex(rest, rb"^(\w+ OK LOGOUT completed\r\n)?$")
                self.assertLess(took, PROMPT)

    def test_commands_behind_the_last_one_do_not_reset_its_reply(self):
        cases = [
            ("smtp", b"QUIT\r\n", b"NOOP\r\n", b"221 "),
            ("pop3", b"QUIT\r\n", b"NOOP\r\n", b"+OK"),
            ("imap4", b"a LOGOUT\r\n", b"b NOOP\r\n", b"a OK"),
        ]
        for service, last, more, reply in cases:
            with self.subTest(service):
                with socket.create_connection(("127.0.0.1", self.ports[service]), timeout=30) as sock:
                    stream = sock.makefile("rb")
                    stream.readline()
                    # Far more than the server reads ahead, so most of it is unread at the end.
                    sock.sendall(last + more * 3000)
                    received = b""
                    while reply not in received:
                        line = stream.readline()
                        self.assertTrue(line, received)
                        received += line
                    # The client writes on after the reply; the end still comes in order.
                    sock.sendall(more * 100)
                    took, rest = seconds_to_end(sock, stream)
                    self.assertEqual(rest, b"")
                    self.assertLess(took, PROMPT)


if __name__ == "__main__":
    unittest.main()
