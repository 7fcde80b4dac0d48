"""Python's imaplib drives the IMAP service through its commands, refusals
included, and reads every reply: status words, flags and capabilities as
clients expect them, part sections, COPYUID, decoded SEARCH, and the errors
a client makes answered as errors."""
import calendar
import imaplib
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402

FORWARD = (b"From: =?utf-8?q?J=C3=B6rg?= <joerg@remote.test>\r\nTo: alice@example.test\r\n"
           b"Subject: =?utf-8?q?caf=C3=A9?= menu\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           b"--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
           b"Content-Transfer-Encoding: quoted-printable\r\n\r\nla cr=C3=A8me br=C3=BBl=C3=A9e\r\n"
           b"--b1\r\nContent-Type: message/rfc822\r\n\r\n"
           b"Subject: inner one\r\nFrom: in@remote.test\r\nX-Extra: yes\r\n\r\ninner body\r\n"
           b"--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
           b"Content-Transfer-Encoding: base64\r\n\r\nZ3L8bmUgd2llc2U=\r\n"
           b"--b1\r\nContent-Type: application/octet-stream\r\n"
           b"Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0d29yZA==\r\n"
           b"--b1--\r\n.\r\n")
PLAIN = b"Subject: plain\r\n\r\nno encoding named\r\n.\r\n"


class ImapRepliesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "smtp", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, ["alice", "bob", "carol", "dave"])
        cls.folder.serve([cls.ports["imap4"]])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def store(self, user, name, wire):
        path = os.path.join(self.folder.path, "store", user, "INBOX")
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, name), "wb") as f:
            f.write(wire)

    def login(self, user):
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        self.addCleanup(lambda: m.shutdown() if m.state != "LOGOUT" else None)
        m.login(user, "secret")
        return m

    def assertBad(self, command, *args):
        """The command is refused with BAD (imaplib's error), never a reply it cannot read (abort)."""
        with self.assertRaises(imaplib.IMAP4.error) as refused:
            command(*args)
        self.assertNotIsInstance(refused.exception, imaplib.IMAP4.abort)
        self.assertIn("BAD", str(refused.exception))

    def test_capabilities_flags_and_modes(self):
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        self.addCleanup(lambda: m.shutdown() if m.state != "LOGOUT" else None)
        self.assertIn("STARTTLS", m.capabilities)
        self.assertIn("IDLE", m.capabilities)
        m.login("alice", "secret")
        typ, data = m.capability()
        self.assertNotIn(b"STARTTLS", data[0].split())
        self.assertIn(b"IDLE", data[0].split())
        # After login, STARTTLS is an error, not a TLS switch (imaplib itself will not send it).
        with socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=60) as raw:
            f = raw.makefile("rb")
            f.readline()
            raw.sendall(b"a LOGIN alice secret\r\nb STARTTLS\r\nc NOOP\r\n")
            self.assertTrue(f.readline().startswith(b"a OK"))
            self.assertTrue(f.readline().startswith(b"b BAD"))
            self.assertTrue(f.readline().startswith(b"c OK"))
        typ, data = m.select("INBOX")
        self.assertEqual(typ, "OK")
        flags = m.untagged_responses["FLAGS"][0]
        self.assertIn(b"\\Flagged", flags)
        permanent = [r for r in m.untagged_responses["OK"] if r.startswith(b"[PERMANENTFLAGS")][0]
        self.assertIn(b"\\Deleted", permanent)
        self.assertIn("READ-WRITE", m.untagged_responses)
        m.close()
        typ, data = m.select("INBOX", readonly=True)
        self.assertEqual(typ, "OK")
        self.assertIn("READ-ONLY", m.untagged_responses)
        m.logout()

    def test_sections_structure_and_copyuid(self):
        self.store("bob", "1700000000.1.1,S=%d" % len(FORWARD), FORWARD)
        self.store("bob", "1700000001.1.1,S=%d" % len(PLAIN), PLAIN)
        m = self.login("bob")
        m.select("INBOX")
        typ, data = m.fetch("2", "(BODYSTRUCTURE)")
        self.assertIn(b'("text" "plain" NIL NIL NIL "7bit" 19 1', data[0])
        typ, data = m.fetch("1", "(BODY.PEEK[2.HEADER.FIELDS (Subject X-Extra)] "
                                 "BODY.PEEK[2.HEADER.FIELDS.NOT (Subject)])")
        self.assertEqual(typ, "OK")
        self.assertEqual(data[0][1], b"Subject: inner one\r\nX-Extra: yes\r\n\r\n")
        self.assertEqual(data[1][1], b"From: in@remote.test\r\nX-Extra: yes\r\n\r\n")
        # No such section: an empty string, never another part's bytes.
        typ, data = m.fetch("2", "(BODY.PEEK[1.1.MIME] BODY.PEEK[1.1] BODY.PEEK[2])")
        self.assertEqual(typ, "OK")
        self.assertNotIn(b"plain", b"".join(x if isinstance(x, bytes) else b"".join(x) for x in data))
        m.create("Keep")
        typ, data = m._simple_command("UID", "COPY", "1:2", "Keep")
        self.assertEqual(typ, "OK")
        self.assertRegex(data[0], rb"^\[COPYUID \d+ 1:2 1:2\] COPY completed\.$")
        m.logout()

    def test_search_compares_decoded_text(self):
        self.store("carol", "1700000000.1.1,S=%d" % len(FORWARD), FORWARD)
        self.store("carol", "1700000001.1.1,S=%d" % len(PLAIN), PLAIN)
        m = self.login("carol")
        m.select("INBOX")
        cases = [
            ("SUBJECT", "café", [b"1"]),
            ("SUBJECT", "CAFÉ MENU", [b"1"]),
            ("FROM", "jörg", [b"1"]),
            ("BODY", "crème brûlée", [b"1"]),  # quoted-printable text part
            ("BODY", "grüne", [b"1"]),  # base64 text part in Latin-1
            ("TEXT", "inner body", [b"1"]),
            ("BODY", "secretword", []),  # a base64 attachment is no text
            ("BODY", "encoding named", [b"2"]),
        ]
        for key, text, expected in cases:
            m.literal = text.encode()
            typ, data = m.search("UTF-8", key)
            self.assertEqual(typ, "OK", (key, text))
            self.assertEqual(data[0].split(), expected, (key, text))
        m.logout()

    def test_client_errors_and_refusals(self):
        self.store("alice", "1700000002.1.1,S=%d" % len(PLAIN), PLAIN)
        m = self.login("alice")
        m.select("INBOX")
        for items in ("(FLAGS NOSUCH)", "(BODY[1.MIMEX])"):
            self.assertBad(m.fetch, "1", items)
        for message_set in ("0", "1:0", "99"):
            self.assertBad(m.fetch, message_set, "(FLAGS)")
        self.assertEqual(m.uid("FETCH", "99", "(FLAGS)"), ("OK", [None]))
        # Refusals are NO replies imaplib reads, never an abort.
        self.assertEqual(m.select("NoSuch")[0], "NO")
        m.select("INBOX")
        typ, data = m.copy("1", "NoSuch")
        self.assertEqual(typ, "NO")
        self.assertIn(b"[TRYCREATE]", data[0])
        self.assertEqual(m.delete("INBOX")[0], "NO")
        self.assertEqual(m.rename("Trash", "Sent")[0], "NO")
        self.assertEqual(m.status("NoSuch", "(MESSAGES)")[0], "NO")
        self.assertEqual(m.create("INBOX")[0], "NO")
        self.assertEqual(m.subscribe("NoSuch")[0], "NO")
        self.assertEqual(m.unsubscribe("NoSuch")[0], "NO")
        # The other commands answer in a form imaplib takes.
        self.assertEqual(m.noop()[0], "OK")
        self.assertEqual(m.check()[0], "OK")
        self.assertEqual(m.lsub()[0], "OK")
        self.assertEqual(m.uid("STORE", "1:*", "+FLAGS", "(\\Flagged)")[0], "OK")
        self.assertEqual(m.uid("SEARCH", "FLAGGED")[1], [b"1"])
        self.assertEqual(m.uid("EXPUNGE", "1")[0], "OK")
        m.select("INBOX", readonly=True)
        self.assertEqual(m.store("1", "+FLAGS", "(\\Seen)")[0], "NO")
        self.assertEqual(m.expunge()[0], "NO")
        m.logout()
        # AUTHENTICATE LOGIN answers each challenge in turn.
        auth = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        answers = iter([b"alice", b"secret"])
        self.assertEqual(auth.authenticate("LOGIN", lambda challenge: next(answers))[0], "OK")
        self.assertEqual(auth.logout()[0], "BYE")
        # A wrong password is a NO (and ends the connection), not a reply imaplib cannot read.
        bad = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        with self.assertRaises(imaplib.IMAP4.error) as refused:
            bad.login("alice", "wrong")
        self.assertNotIsInstance(refused.exception, imaplib.IMAP4.abort)
        bad.shutdown()

    def test_message_removed_under_the_session_is_named_not_skipped(self):
        self.store("dave", "1700000003.1.1,S=%d" % len(PLAIN), PLAIN)
        self.store("dave", "1700000004.1.1,S=%d" % len(PLAIN), PLAIN)
        m = self.login("dave")
        m.select("INBOX")
        inbox = os.path.join(self.folder.path, "store", "dave", "INBOX")
        # Taken by another reader (POP3 deletes at QUIT) while this session holds it.
        os.unlink(os.path.join(inbox, sorted(os.listdir(inbox))[0]))
        typ, data = m.fetch("1:2", "(BODY.PEEK[])")
        self.assertEqual(typ, "NO")
        self.assertIn(b"[EXPUNGEISSUED]", data[-1])
        self.assertEqual(len(m.untagged_responses.pop("FETCH")), 2)  # message 2: its text and ")"
        # Only the number the client can still use came back, and NOOP announces the removal.
        typ, data = m.noop()
        self.assertEqual(m.untagged_responses.get("EXPUNGE"), [b"1"])
        self.assertEqual(m.uid("FETCH", "1:*", "(UID)")[1], [b"1 (UID 2)"])
        m.logout()

    def test_folder_names_and_append_date(self):
        m = self.login("alice")
        self.assertEqual(m.create("Deep/er/still")[0], "OK")
        typ, data = m.list('""', "Deep*")
        names = sorted(re.search(rb'"([^"]*)"$', line).group(1) for line in data)
        self.assertEqual(names, [b"Deep", b"Deep/er", b"Deep/er/still"])
        self.assertEqual(m.create("&ZeVnLIqe-")[0], "OK")  # modified UTF-7 as written
        for bad in (b'" lead"', b'"trail "', b'"caf\xc3\xa9"', b'"&Jjo"', b'"&AGEAYgBj-"', b'"a/ b"'):
            typ, data = m._simple_command("CREATE", bad)
            self.assertEqual(typ, "NO", bad)
        self.assertEqual(m.rename("Deep", " Deep")[0], "NO")
        when = '"07-Feb-1994 21:52:25 -0800"'
        typ, data = m.append("Deep", r"(\Seen)", when, b"Subject: dated\r\n\r\nx\r\n")
        self.assertEqual(typ, "OK")
        m.select("Deep")
        typ, data = m.fetch("1", "(INTERNALDATE)")
        stamp = imaplib.Internaldate2tuple(data[0])
        self.assertEqual(time.mktime(stamp), calendar.timegm((1994, 2, 8, 5, 52, 25, 0, 0, 0)))
        self.assertEqual(m.append("Deep", None, '"31-Foo-1994 21:52:25 -0800"', b"x\r\n")[0], "NO")
        m.logout()


if __name__ == "__main__":
    unittest.main()
