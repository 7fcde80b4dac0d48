"""IMAP protocol cases that outside clients and conformance suites rely on,
each as a table against the real server: TRYCREATE, COPY keeping dates and
flags, UIDVALIDITY of a folder made again, UID sets up to 4294967295,
untagged updates between sessions, SEARCH with character sets and address
comments, BAD for impossible sets and keys, \\Seen set by FETCH, IDLE kept
alive and ended with BYE, AUTH= capabilities, APPEND's exact octets,
RENAME with new parents, and an APPEND killed half way."""
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase, ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402

IDLE_LIMIT = 4
IDLE_NOTICE = 1


def fetched(lines, item):
    """The value of one FETCH item (a parenthesised list, a quoted string or a number) per line."""
    out = []
    for line in lines:
        m = re.search(re.escape(item.encode()) + rb" (\([^)]*\)|\"[^\"]*\"|\d+)", line)
        if m:
            out.append(m.group(1).decode())
    return out


class ProtocolCasesTest(ImapServerTestCase):
    USERS = ["u%d" % i for i in range(9)]
    ENV = {"DORVEX_IMAP_IDLE_LIMIT_S": str(IDLE_LIMIT), "DORVEX_IMAP_IDLE_NOTICE_S": str(IDLE_NOTICE)}

    def ok(self, imap, command, literal=None):
        lines, done = imap.command(command, literal)
        self.assertEqual(done.split()[1], "OK", (command, lines, done))
        return lines, done

    def test_append_copy_and_folders(self):
        imap = self.session("u0")
        with self.subTest("a missing folder: the client is told to create it"):
            lines, done = imap.command("APPEND Drafts2", b"Subject: d\r\n\r\nx\r\n")
            self.assertRegex(done, r"^c\d+ NO \[TRYCREATE\]")
        with self.subTest("COPY keeps the internal date and the flags, and the copy is new"):
            self.ok(imap, 'APPEND INBOX (\\Flagged \\Answered) "01-Jan-2020 10:00:00 +0000"',
                    b"Subject: old\r\n\r\nold\r\n")
            self.ok(imap, "SELECT INBOX")
            lines, _ = self.ok(imap, "FETCH 1 (INTERNALDATE FLAGS)")
            source_date, source_flags = fetched(lines, "INTERNALDATE")[0], fetched(lines, "FLAGS")[0]
            _, done = self.ok(imap, "COPY 1 Trash")
            target_uid = re.search(r"COPYUID \d+ \d+ (\d+)", done).group(1)
            self.ok(imap, "EXAMINE Trash")
            lines, _ = self.ok(imap, "UID FETCH %s (INTERNALDATE FLAGS)" % target_uid)
            self.assertEqual(fetched(lines, "INTERNALDATE"), [source_date])
            self.assertEqual(sorted(fetched(lines, "FLAGS")[0].strip("()").split()),
                             sorted(source_flags.strip("()").split() + ["\\Recent"]))
        with self.subTest("a folder deleted and made again at once: a greater UIDVALIDITY each time"):
            self.ok(imap, "SELECT INBOX")
            validities = []
            for _ in range(3):
                self.ok(imap, "CREATE Again")
                _, done = self.ok(imap, "APPEND Again", b"Subject: a\r\n\r\na\r\n")
                validity, uid = re.search(r"APPENDUID (\d+) (\d+)", done).groups()
                self.assertEqual(uid, "1")
                validities.append(int(validity))
                self.ok(imap, "DELETE Again")
            self.assertEqual(validities, sorted(set(validities)), validities)
        with self.subTest("RENAME makes missing parents, as CREATE does"):
            self.ok(imap, "CREATE Moving")
            self.ok(imap, "APPEND Moving", b"Subject: m\r\n\r\nm\r\n")
            self.ok(imap, "RENAME Moving Deep/Er/Moved")
            lines, _ = self.ok(imap, 'LIST "" "Deep/Er/Moved"')
            self.assertEqual(len(lines), 1, lines)
            lines, _ = self.ok(imap, "STATUS Deep/Er/Moved (MESSAGES)")
            self.assertIn(b"MESSAGES 1", lines[0])

    def test_append_stores_the_octets_sent(self):
        imap = self.session("u1")
        cases = [b"Subject: no end\r\n\r\nlast line without end",
                 b"Subject: dots\r\n\r\n.\r\n..\r\n.x\r\nend\r\n",
                 b"Subject: bare\n\nlf only\n"]
        self.ok(imap, "SELECT INBOX")
        for n, text in enumerate(cases, 1):
            with self.subTest(text=text):
                lines, _ = self.ok(imap, "APPEND INBOX", text)
                # The session that has the folder selected hears of it.
                self.assertIn(b"* %d EXISTS\r\n" % n, lines)
                lines, _ = self.ok(imap, "FETCH %d (RFC822.SIZE BODY.PEEK[])" % n)
                self.assertEqual(fetched(lines, "RFC822.SIZE"), [str(len(text))])
                self.assertTrue(lines[0].endswith(b"}\r\n" + text + b")\r\n"), lines)

    def test_uid_sets_to_the_largest_number(self):
        imap = self.session("u2")
        for i in range(3):
            self.ok(imap, "APPEND INBOX", b"Subject: %d\r\n\r\n%d\r\n" % (i, i))
        self.ok(imap, "SELECT INBOX")
        for command, expected in [("UID SEARCH UID 1:4294967295", b"* SEARCH 1 2 3\r\n"),
                                  ("UID SEARCH UID 2:4294967295", b"* SEARCH 2 3\r\n"),
                                  ("UID SEARCH UID 4294967295", b"* SEARCH\r\n")]:
            with self.subTest(command=command):
                lines, _ = self.ok(imap, command)
                self.assertIn(expected, lines)
        lines, _ = self.ok(imap, "UID FETCH 1:4294967295 (UID)")
        self.assertEqual(len(lines), 3, lines)

    def test_errors_are_bad(self):
        imap = self.session("u3")
        for i in range(3):
            self.ok(imap, "APPEND INBOX", b"Subject: %d\r\n\r\n%d\r\n" % (i, i))
        lines, _ = self.ok(imap, "SELECT INBOX")
        with self.subTest("text after PERMANENTFLAGS"):
            self.assertTrue(any(re.match(rb"\* OK \[PERMANENTFLAGS \([^)]*\)\] \S", l) for l in lines), lines)
        for command, answer in [("STORE 9 +FLAGS (\\Seen)", "BAD"),
                                ("STORE 2:9 +FLAGS (\\Seen)", "BAD"),
                                ("STORE 0 +FLAGS (\\Seen)", "BAD"),
                                ("COPY 9 Trash", "BAD"),
                                ("COPY 3:4 Trash", "BAD"),
                                ("SEARCH 0", "BAD"),
                                ("SEARCH FOO", "BAD"),
                                ("SEARCH CHARSET X-NO-SUCH-SET BODY x", "NO [BADCHARSET]"),
                                ("UID STORE 9 +FLAGS (\\Seen)", "OK"),
                                ("STORE 3 +FLAGS (\\Seen)", "OK")]:
            with self.subTest(command=command):
                _, done = imap.command(command)
                self.assertTrue(done.split(" ", 1)[1].startswith(answer), done)
        lines, _ = self.ok(imap, "STATUS Trash (MESSAGES)")
        self.assertIn(b"MESSAGES 0", lines[0])

    def test_search_charsets_and_address_comments(self):
        imap = self.session("u4")
        self.ok(imap, "APPEND INBOX", "From: Joe <joe (home)@ (box) remote.test>\r\nSubject: Grüße\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\nПривет, Grüße\r\n".encode())
        self.ok(imap, "APPEND INBOX", b"From: ann@remote.test\r\nSubject: other\r\n\r\nnothing\r\n")
        self.ok(imap, "SELECT INBOX")
        for command, literal, expected in [
                ("SEARCH FROM joe@remote.test", None, b"* SEARCH 1\r\n"),
                ("SEARCH FROM ann@remote.test", None, b"* SEARCH 2\r\n"),
                ("SEARCH CHARSET ISO-8859-1 BODY", "Grüße".encode("latin-1"), b"* SEARCH 1\r\n"),
                ("SEARCH CHARSET ISO-8859-1 SUBJECT", "Grüße".encode("latin-1"), b"* SEARCH 1\r\n"),
                ("SEARCH CHARSET KOI8-R TEXT", "привет".encode("koi8-r"), b"* SEARCH 1\r\n"),
                ("SEARCH CHARSET UTF-8 BODY", "Привет".encode(), b"* SEARCH 1\r\n")]:
            with self.subTest(command=command, literal=literal):
                lines, _ = self.ok(imap, command, literal)
                self.assertIn(expected, lines)

    def test_fetch_marks_seen_unless_peek(self):
        imap = self.session("u5")
        cases = [("RFC822", True), ("BODY[HEADER]", True), ("BODY[1]", True), ("BODY[TEXT]", True),
                 ("BODY[]", True), ("BODY.PEEK[]", False), ("BODY.PEEK[HEADER]", False),
                 ("RFC822.HEADER", False), ("RFC822.SIZE", False)]
        for _ in cases:
            self.ok(imap, "APPEND INBOX", b"Subject: s\r\n\r\nbody\r\n")
        self.ok(imap, "SELECT INBOX")
        for n, (item, seen) in enumerate(cases, 1):
            with self.subTest(item=item):
                self.ok(imap, "FETCH %d (%s)" % (n, item))
                lines, _ = self.ok(imap, "FETCH %d (FLAGS)" % n)
                self.assertEqual("\\Seen" in fetched(lines, "FLAGS")[0], seen, lines)

    def test_sessions_hear_of_each_others_changes(self):
        first, second, writer = self.session("u6"), self.session("u6"), self.session("u6")
        self.ok(first, "SELECT INBOX")
        self.ok(second, "SELECT INBOX")
        self.ok(writer, "APPEND INBOX", b"Subject: new\r\n\r\nnew\r\n")
        # \Recent goes to one session only.
        recent = []
        for imap in (first, second):
            lines, _ = self.ok(imap, "NOOP")
            self.assertIn(b"* 1 EXISTS\r\n", lines)
            recent.append([l for l in lines if re.match(rb"\* \d+ RECENT", l)][0])
        self.assertEqual(sorted(recent), [b"* 0 RECENT\r\n", b"* 1 RECENT\r\n"])
        # Another session's flag change reaches a session at its next NOOP.
        self.ok(first, "STORE 1 +FLAGS.SILENT (\\Flagged)")
        lines, _ = self.ok(second, "NOOP")
        self.assertTrue(any(re.match(rb"\* 1 FETCH \(.*FLAGS \([^)]*\\Flagged", l) for l in lines), lines)

    def test_capability_names_auth_mechanisms(self):
        with socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=30) as raw:
            f = raw.makefile("rb")
            f.readline()
            raw.sendall(b"a CAPABILITY\r\n")
            self.assertIn(b"AUTH=LOGIN", f.readline().split())
            self.assertTrue(f.readline().startswith(b"a OK"))

    def test_idle_is_kept_alive_and_ended_with_bye(self):
        imap = self.session("u7")
        self.ok(imap, "SELECT INBOX")
        imap.sock.settimeout(IDLE_LIMIT * 5)
        imap.sock.sendall(b"i IDLE\r\n")
        self.assertTrue(imap.file.readline().startswith(b"+"))
        lines = []
        while True:
            line = imap.file.readline()
            if not line:
                break
            lines.append(line)
        self.assertIn(b"* OK Still here\r\n", lines)
        self.assertTrue(lines[-1].startswith(b"* BYE"), lines)
        self.assertGreaterEqual(lines.count(b"* OK Still here\r\n"), IDLE_LIMIT // IDLE_NOTICE - 1, lines)

    def test_stray_idle_lines_and_invalid_tags_are_answered(self):
        imap = self.session("u8")
        self.ok(imap, "SELECT INBOX")

        def answer():
            # The keep-alive notices of IDLE may come first.
            while (line := imap.file.readline()) == b"* OK Still here\r\n":
                pass
            return line

        cases = [(b"a9 NOOP", b"i BAD Expected DONE.\r\n"), (b"", b"i BAD Expected DONE.\r\n"),
                 (b"DON", b"i BAD Expected DONE.\r\n"), (b"x" * 70000, b"i BAD Expected DONE.\r\n"),
                 (b"DONEX", b"i BAD Expected DONE.\r\n"), (b"DONE a9 NOOP", b"i BAD Expected DONE.\r\n"),
                 (b"done", b"i OK IDLE completed.\r\n"), (b"DONE", b"i OK IDLE completed.\r\n")]
        for line, reply in cases:
            with self.subTest("IDLE, then " + line[:20].decode()):
                imap.sock.sendall(b"i IDLE\r\n")
                self.assertTrue(imap.file.readline().startswith(b"+"))
                imap.sock.sendall(line + b"\r\n")
                self.assertEqual(answer(), reply)
                # IDLE is over and the stray line was never run as a command.
                self.ok(imap, "NOOP")
        for line in (b"*z1 NOOP", b"+1 NOOP", b"a{1 NOOP", b'"q" NOOP', b"a%1 LIST", b"*"):
            with self.subTest("tag of " + line.decode()):
                imap.sock.sendall(line + b"\r\n")
                self.assertEqual(imap.file.readline(), b"* BAD Invalid tag.\r\n")
        self.ok(imap, "NOOP")


def unfinished(folder):
    return [n for n in os.listdir(folder) if n.startswith(".") and n.endswith(".tmp")]


class KilledAppendTest(unittest.TestCase):
    def test_unfinished_append_is_removed_at_start(self):
        folder = ProgramFolder()
        self.addCleanup(folder.cleanup)
        ports = {name: free_port() for name in ("admin", "imap4")}
        folder.write_service_cfg(ports)
        write_mail_domain(folder, ["alice"])
        folder.serve([ports["imap4"]])
        inbox = os.path.join(folder.path, "store", "alice", "INBOX")
        with socket.create_connection(("127.0.0.1", ports["imap4"]), timeout=30) as raw:
            f = raw.makefile("rb")
            f.readline()
            raw.sendall(b"a LOGIN alice secret\r\n")
            self.assertTrue(f.readline().startswith(b"a OK"))
            raw.sendall(b"b APPEND INBOX {100000}\r\n")
            self.assertTrue(f.readline().startswith(b"+"))
            raw.sendall(b"Subject: half\r\n\r\n" + b"x" * 70000)
            hidden = wait_for(lambda: unfinished(inbox), "the unfinished message")
            folder.kill()
        self.assertTrue(os.path.exists(os.path.join(inbox, hidden[0])))
        folder.serve([ports["imap4"]])
        # Removed by the queue's start-up, once it has completed what its
        # records name.
        wait_for(lambda: not unfinished(inbox), "the clean-up")
        self.assertEqual(os.listdir(inbox), [])
        folder.stop()


if __name__ == "__main__":
    unittest.main()
