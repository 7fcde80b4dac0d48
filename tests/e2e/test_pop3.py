"""Users read and delete their mail with POP3 clients against the real Dorvex."""
import imaplib
import os
import poplib
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase, ProgramFolder, RawImap, free_port, pop3_login  # noqa: E402

MD5_SECRET = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"  # "secret"


class Pop3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "pop3", "pop3ssl")}
        cls.folder.write_service_cfg(cls.ports)
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>main.com</domain>\n<type>1</type>\n"
                                       "</item>\n</domain>\n<domainalias/>\n</database>\n")
        cls.folder.set_tables("userauth.cfg",
                              "<database>\n<user>\n"
                              "<item>\n<name>alice</name>\n<domain></domain>\n<password>%s</password>\n</item>\n"
                              "<item>\n<name>dora</name>\n<domain></domain>\n<password>%s</password>\n"
                              "<accountstatus>1</accountstatus>\n</item>\n"
                              "</user>\n<useralias/>\n</database>\n" % (MD5_SECRET, MD5_SECRET))
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        cls.folder.start()
        cls.folder.wait_for_port(cls.ports["pop3"])
        cls.folder.wait_for_port(cls.ports["pop3ssl"])
        cls.inbox = os.path.join(cls.folder.path, "store", "alice", "INBOX")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def deliver(self, name, wire):
        os.makedirs(self.inbox, exist_ok=True)
        with open(os.path.join(self.inbox, name), "wb") as f:
            f.write(wire)

    def login(self):
        p = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=10)
        p.user("alice")
        p.pass_("secret")
        return p

    def test_read_delete_and_drop(self):
        wire = b"Subject: hi\r\n\r\nfirst\r\n..\r\n...\r\nlast\r\n.\r\n"
        self.deliver("1700000000.1.1,S=%d" % len(wire), wire)
        p = self.login()
        self.assertEqual(p.retr(1)[1], [b"Subject: hi", b"", b"first", b".", b"..", b"last"])
        uidl = p.uidl(1)
        self.assertEqual(uidl, b"+OK 1 1700000000.1.1,S=%d" % len(wire))
        p.dele(1)
        p.close()  # dropped, not QUIT: the message stays
        for _ in range(100):  # the server frees the mailbox once it sees the drop
            try:
                p = self.login()
                break
            except poplib.error_proto:
                time.sleep(0.05)
        self.assertEqual(p.uidl(1), uidl)
        p.dele(1)
        p.quit()
        self.assertEqual(os.listdir(self.inbox), [])
        with open(os.path.join(self.folder.path, "store", "alice", "mailsize.dat"), "rb") as f:
            self.assertIn(b"-%d -1\r\n" % len(wire), f.read())

    def test_mixed_case_login_and_top_of_a_large_message(self):
        body = [b"%d " % i + b"x" * 96 for i in range(1, 1001)]  # 100-byte lines, ~100 KB
        wire = b"Subject: large\r\n\r\n" + b"".join(line + b"\r\n" for line in body) + b".\r\n"
        self.deliver("1700000002.1.1,S=%d" % len(wire), wire)
        p = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=10)
        p.user("ALICE")
        p.pass_("secret")
        self.assertEqual(p.stat(), (1, len(wire) - 3))
        for lines in (0, 1, 700, 1000):
            self.assertEqual(p.top(1, lines)[1], [b"Subject: large", b""] + body[:lines], lines)
        p.dele(1)
        p.quit()
        store = os.path.join(self.folder.path, "store")
        self.assertNotIn("ALICE", os.listdir(store))
        self.assertEqual(os.listdir(self.inbox), [])

    def test_tls_and_refusals(self):
        wire = b"Subject: tls\r\n\r\nsecure\r\n.\r\n"
        self.deliver("1700000001.1.1,S=%d" % len(wire), wire)
        p = poplib.POP3_SSL("127.0.0.1", self.ports["pop3ssl"], timeout=10,
                            context=__import__("ssl")._create_unverified_context())
        self.assertTrue(p.getwelcome().startswith(b"+OK "))
        self.assertIn(b"Secure POP3 ready <", p.getwelcome())
        p.user("alice")
        p.pass_("secret")
        self.assertEqual(p.retr(1)[1], [b"Subject: tls", b"", b"secure"])
        p.quit()
        for user, password in (("alice", "wrong"), ("dora", "secret")):
            p = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=10)
            p.user(user)
            with self.assertRaises(poplib.error_proto) as caught:
                p.pass_(password)
            self.assertEqual(str(caught.exception), "b'-ERR authorization failed'")
            p.close()
        log = self.folder.read(os.path.join("logs", "pop3.log"))
        self.assertIn("alice not found or password error", log)
        self.assertIn("dora account disabled", log)
        self.assertNotIn("wrong", log)

    def test_list_and_stat_give_the_octets_retr_sends(self):
        """Stored files (wire form, and a few a hand may have put there) against
        the octets poplib counts in RETR's answer, stuffing undone."""
        stored = [
            b"Subject: plain\r\n\r\nbody\r\n.\r\n",
            b"Subject: dots\r\n\r\n..one\r\n...two\r\n..\r\nend\r\n.\r\n",
            b"Subject: no end line\r\n\r\nbody\r\n",
            b"Subject: no line end\r\n\r\nbody",
            b"Subject: quit\r\n\r\nbody\r\n.\r\nQUIT\r\n",
            b"",
        ]
        for i, wire in enumerate(stored):
            self.deliver("1700000100.%d.1,S=%d" % (i, len(wire)), wire)
        # A file the store numbered carries the octets it serves in its name.
        named = b"Subject: named\r\n\r\n..x\r\n.\r\n"
        self.deliver("1700000100.9.1,S=%d.5.S.W=%d" % (len(named), len(named) - 4), named)
        self.addCleanup(lambda: [os.unlink(os.path.join(self.inbox, n)) for n in os.listdir(self.inbox)])
        p = self.login()
        try:
            count, total = p.stat()
            self.assertEqual(count, len(stored) + 1)
            listed = {int(n): int(size) for n, size in (line.split() for line in p.list()[1])}
            for n in range(1, count + 1):
                _, lines, octets = p.retr(n)
                self.assertEqual(int(p.list(n).split()[2]), octets, lines)
                self.assertEqual(listed[n], octets, lines)
            self.assertEqual(total, sum(listed.values()))
        finally:
            p.quit()


def pop3_wire(text):
    """What RETR must send for an APPENDed text: every line ended by CR LF
    (a bare LF gets its CR, an open last line its end), dots stuffed, one end line."""
    lines = re.split(rb"(?<!\r)\n|\r\n", text)
    if lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n" for line in lines) + b".\r\n"


class Pop3OfAppendedMessagesTest(ImapServerTestCase):
    """Messages an IMAP client APPENDed with any line ends, read by POP3."""
    USERS = ("erin",)
    SERVICES = ("imap4", "pop3")
    TEXTS = [
        b"Subject: lf\r\nX-Test: 1\r\n\r\nline one\r\nline two\n",
        b"Subject: lf only\n\nline one\n.dot line\n..two dots\nline two\n",
        b"Subject: cr\r\n\r\nline one\rline two\r",
        b"Subject: open\r\n\r\n.first\r\nlast line",
        b"Subject: crlf\r\n\r\n.\r\nbody\r\n",
    ]

    def test_retr_top_and_list_of_any_line_ends(self):
        # imaplib's append would change the line ends: the octets go as they are.
        raw = RawImap(self.ports["imap4"], "erin")
        for text in self.TEXTS:
            self.assertIn("OK", raw.command("APPEND INBOX", literal=text)[1])
        raw.close()
        # IMAP serves the octets it was given.
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=30)
        imap.login("erin", "secret")
        imap.select("INBOX")
        typ, data = imap.fetch("1:*", "(RFC822.SIZE BODY.PEEK[])")
        bodies = [item for item in data if isinstance(item, tuple)]
        self.assertEqual([b[1] for b in bodies], self.TEXTS)
        self.assertEqual([int(re.search(rb"RFC822.SIZE (\d+)", b[0]).group(1)) for b in bodies],
                         [len(t) for t in self.TEXTS])
        imap.logout()

        raw = socket.create_connection(("127.0.0.1", self.ports["pop3"]), timeout=30)
        self.addCleanup(raw.close)
        reader = raw.makefile("rb")

        def command(text, multi=False):
            raw.sendall(text + b"\r\n")
            status = reader.readline()
            self.assertTrue(status.startswith(b"+OK"), (text, status))
            if not multi:
                return status
            body = b""
            while not body.endswith(b"\r\n.\r\n") and body != b".\r\n":
                body += reader.readline()
            return body

        reader.readline()
        command(b"USER erin")
        command(b"PASS secret")
        listed = command(b"LIST", True).split(b"\r\n")[:-2]
        sizes = {int(n): int(size) for n, size in (line.split() for line in listed)}
        self.assertEqual(len(sizes), len(self.TEXTS))
        total = 0
        for n, text in enumerate(self.TEXTS, 1):
            with self.subTest(n=n):
                expected = pop3_wire(text)
                self.assertEqual(command(b"RETR %d" % n, True), expected)
                # LIST counts what RETR sends, less the stuffing and the end line.
                served = len(expected) - 3 - sum(1 for l in expected.split(b"\r\n")[:-2] if l.startswith(b".."))
                self.assertEqual(sizes[n], served)
                self.assertEqual(command(b"LIST %d" % n), b"+OK %d %d\r\n" % (n, served))
                total += served
                header = expected[:expected.index(b"\r\n\r\n") + 4]
                self.assertEqual(command(b"TOP %d 0" % n, True), header + b".\r\n")
                first = expected[:expected.index(b"\r\n", len(header)) + 2]
                self.assertEqual(command(b"TOP %d 1" % n, True), first + b".\r\n")
        self.assertEqual(command(b"STAT"), b"+OK %d %d\r\n" % (len(self.TEXTS), total))
        command(b"QUIT")
        # poplib too reads every message and goes on with its next command.
        p = pop3_login(self.ports["pop3"], "erin", "secret")
        for n, text in enumerate(self.TEXTS, 1):
            self.assertEqual(p.retr(n)[2], sizes[n])
        self.assertEqual(p.noop(), b"+OK")
        p.quit()


if __name__ == "__main__":
    unittest.main()
