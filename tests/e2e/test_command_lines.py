"""Lines every client may meet a server with, against the real Dorvex: an
empty line gets an answer on every service, a line longer than a command may
be is refused whole with the session left open (POP3 as SMTP and FTP), IMAP
refuses such a line with a completion the client can match, a line of an
AUTH exchange is read whole, HELP is one reply, and IDLE with arguments is a
BAD, never an IDLE."""
import base64
import os
import poplib
import smtplib
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase  # noqa: E402

# An NTLM NEGOTIATE message: unicode, NTLM and always-sign flags, no domain or workstation.
NTLM_NEGOTIATE = base64.b64encode(b"NTLMSSP\x00\x01\x00\x00\x00\x07\x82\x08\x00" + b"\x00" * 16).decode()


class LineClient:
    """Sends raw lines and reads the server's answer lines."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.file = self.sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.file.readline().decode(errors="replace")

    def ask(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()

    def close(self):
        self.file.close()
        self.sock.close()


class CommandLinesTest(ImapServerTestCase):
    USERS = ["u1"]
    SERVICES = ("imap4", "pop3", "smtp")

    def client(self, service):
        client = LineClient(self.ports[service])
        self.addCleanup(client.close)
        return client

    def test_an_empty_line_gets_an_answer_on_every_service(self):
        cases = [("smtp", "500 "), ("pop3", "-ERR "), ("imap4", "* BAD ")]
        for service, answer in cases:
            with self.subTest(service=service):
                client = self.client(service)
                for line in ("", "   "):
                    self.assertTrue(client.ask(line).startswith(answer), (service, line))
                # The session goes on as before.
                noop = client.ask("a1 NOOP" if service == "imap4" else "NOOP")
                self.assertRegex(noop, r"^(250|\+OK|a1 OK)")
        # A tag without a command is answered with that tag.
        self.assertTrue(self.client("imap4").ask("a2").startswith("a2 BAD "))

    def test_an_over_long_line_is_refused_whole_and_the_session_stays(self):
        cases = [
            # (service, the line, the answer's start, a command that works afterwards, its answer's start)
            ("pop3", "NOOP " + "a" * 507 + "QUIT", "-ERR line too long", "NOOP", "+OK"),
            ("pop3", "X" * 512 + "NOOP", "-ERR line too long", "NOOP", "+OK"),
            ("smtp", "NOOP " + "a" * 600 + "QUIT", "500 ", "NOOP", "250"),
            ("imap4", "a1 NOOP " + "x" * 70000, "a1 BAD Command line too long", "a2 NOOP", "a2 OK"),
            ("imap4", "a3 LOGIN u1 " + "x" * 70000 + " LOGOUT", "a3 BAD Command line too long", "a4 NOOP",
             "a4 OK"),
            ("imap4", "(bad " + "x" * 70000, "* BAD Command line too long", "a5 NOOP", "a5 OK"),
        ]
        for service, line, answer, after, after_answer in cases:
            with self.subTest(service=service, line=line[:20]):
                client = self.client(service)
                self.assertTrue(client.ask(line).startswith(answer), service)
                self.assertTrue(client.ask(after).startswith(after_answer), service)
        # Real clients work as before.
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=30)
        pop.user("u1")
        pop.pass_("secret")
        self.assertEqual(0, pop.stat()[0])
        pop.quit()
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as smtp:
            self.assertEqual(250, smtp.noop()[0])

    def test_an_auth_line_is_read_whole_and_an_over_long_one_refused_whole(self):
        """A client line of an AUTH exchange may be as long as RFC 4954 allows;
        one longer still gets one answer, and no part of it runs as a command
        (the tails end in QUIT or LOGOUT, which would end the session)."""
        long_line, over_long = "A" * 5000, "A" * 13000 + "QUIT"
        cases = [
            # (service, command, its prompt or None, the client's line, the answer, next command, its answer)
            ("smtp", "AUTH PLAIN", "334 ", long_line, "535 input too long", "NOOP", "250 "),
            ("smtp", "AUTH PLAIN", "334 ", over_long, "535 input too long", "NOOP", "250 "),
            ("smtp", "AUTH LOGIN", "334 ", over_long, "535 input too long", "NOOP", "250 "),
            ("smtp", "AUTH PLAIN " + long_line, None, None, "535 input too long", "NOOP", "250 "),
            ("smtp", "AUTH PLAIN " + over_long, None, None, "500 line too long", "NOOP", "250 "),
            # Longer than an NTLM token can be, shorter than an AUTH line may be.
            ("smtp", "AUTH NTLM", "334 ", "T" * 3900 + "QUIT", "535 auth failure", "NOOP", "250 "),
            ("imap4", "a1 AUTHENTICATE LOGIN", "+ ", "A" * 13000 + " a9 LOGOUT", "a1 NO ", "a2 NOOP", "a2 OK"),
            # POP3 refuses an over-long LOGIN line whole, as SMTP does: the next line is a command again.
            ("pop3", "AUTH LOGIN", "+ ", over_long, "-ERR input too long", "NOOP", "+OK"),
            ("pop3", "AUTH LOGIN dTE=", "+ ", over_long, "-ERR input too long", "NOOP", "+OK"),
            # An NTLM initial response is the client's first token: one reply for the AUTH line, and
            # the client's next line is its answer to that reply (HELP's 214 tells a reply left over).
            ("smtp", "AUTH NTLM " + NTLM_NEGOTIATE, None, None, "334 TlRMTVNTUAAC", "HELP", "535 auth failure"),
            ("smtp", "AUTH NTLM TlRMTVNT", None, None, "535 auth failure", "HELP", "214"),
            ("smtp", "AUTH NTLMX", "334 ", "RSET", "535 auth failure", "HELP", "214"),
            ("pop3", "AUTH NTLM " + NTLM_NEGOTIATE, None, None, "+ TlRMTVNTUAAC", "NOOP", "-ERR NTLM"),
        ]
        for service, command, prompt, line, answer, after, after_answer in cases:
            with self.subTest(service=service, command=command[:20], line=(line or "")[-12:]):
                client = self.client(service)
                reply = client.ask(command)
                if prompt:
                    self.assertTrue(reply.startswith(prompt), reply)
                    reply = client.ask(line)
                self.assertTrue(reply.startswith(answer), reply)
                self.assertTrue(client.ask(after).startswith(after_answer), service)
        # A right login by a real client still passes.
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as smtp:
            smtp.ehlo()
            self.assertEqual(235, smtp.login("u1", "secret")[0])

    def test_help_is_one_reply(self):
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as smtp:
            text = smtp.help().decode()
            self.assertEqual(3, len(text.splitlines()), text)
            self.assertIn("ESMTP Protocols", text)
            # The next command gets its own reply, not the rest of HELP's.
            self.assertEqual(250, smtp.noop()[0])

    def test_idle_takes_no_arguments(self):
        imap = self.session("u1")
        for junk in ("junk", "(x)", "DONE"):
            with self.subTest(junk=junk):
                _, done = imap.command("IDLE " + junk)
                self.assertRegex(done, r"^c\d+ BAD ")
        # IDLE itself: a continuation, ended by DONE.
        imap.count += 1
        imap.sock.sendall(b"i1 IDLE\r\n")
        self.assertTrue(imap.file.readline().startswith(b"+ "))
        imap.sock.sendall(b"DONE\r\n")
        line = imap.file.readline()
        while line.startswith(b"* "):
            line = imap.file.readline()
        self.assertTrue(line.startswith(b"i1 OK"), line)
        self.assertEqual("OK", imap.command("NOOP")[1].split()[1])


if __name__ == "__main__":
    unittest.main()
