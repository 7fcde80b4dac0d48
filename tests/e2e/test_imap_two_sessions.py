"""Two IMAP sessions on one mailbox (a phone and a desktop), with python's
imaplib and a raw client: what one session does reaches the other as
RFC 3501 wants it. EXPUNGE numbers only messages the session was told of,
flag changes of the other session are reported once each even when they
land in the middle of a FETCH, LSUB lists an unsubscribed parent as
\\Noselect, and COPY makes new (recent) messages in its target."""
import imaplib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase, RawImap  # noqa: E402


def message(i, size=0):
    return (b"Subject: m%d\r\nMessage-ID: <m%d@remote.test>\r\n\r\nbody %d\r\n" % (i, i, i) +
            b"".join(b"%07d " % k + b"x" * 91 + b"\r\n" for k in range(size // 100)))


def read_line(raw):
    """One response line of a RawImap with its literal folded in."""
    line = raw.file.readline()
    literal = re.search(rb"\{(\d+)\}\r\n$", line)
    if literal:
        line += raw.file.read(int(literal.group(1))) + raw.file.readline()
    return line


def lsub(client, pattern):
    """{name: attributes} of an LSUB answer."""
    typ, data = client.lsub('""', pattern)
    assert typ == "OK", data
    listed = {}
    for line in data:
        if line:
            m = re.match(rb'\(([^)]*)\) "/" "?([^"]*)"?$', line)
            listed[m.group(2).decode()] = m.group(1).decode()
    return listed


def flags_of(client):
    """The flags of messages 1 to 3 as sets."""
    typ, data = client.fetch("1:3", "(FLAGS)")
    assert typ == "OK", data
    return [set(re.search(rb"FLAGS \(([^)]*)\)", line).group(1).decode().split()) for line in data]


class ImapTwoSessionsTest(ImapServerTestCase):
    USERS = ("expunger", "flagger", "lister", "copier")

    def client(self, user, folder=None):
        c = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
        c.login(user, "secret")
        self.addCleanup(c.shutdown)
        if folder:
            self.assertEqual(c.select(folder)[0], "OK")
        return c

    def test_expunge_numbers_only_messages_the_session_knows(self):
        a = self.client("expunger")
        b = self.client("expunger")
        for i in range(2):
            self.assertEqual(b.append("INBOX", None, None, message(i))[0], "OK")
        for uid_command in (False, True):
            with self.subTest(uid=uid_command):
                a.select("INBOX")
                known = int(a.untagged_responses.pop("EXISTS")[-1])
                a.untagged_responses.clear()
                # Another session adds a message already marked deleted.
                self.assertEqual(b.append("INBOX", r"(\Deleted)", None, message(9))[0], "OK")
                if uid_command:
                    typ, _ = a.uid("EXPUNGE", "1:*")
                    expunged = a.untagged_responses.pop("EXPUNGE", [])
                else:
                    typ, expunged = a.expunge()
                self.assertEqual(typ, "OK")
                self.assertEqual([n for n in expunged if n], [])
                self.assertEqual(a.untagged_responses.get("EXISTS"), [str(known + 1).encode()])
                # Now that it was announced, it goes under its number.
                self.assertEqual(a.expunge(), ("OK", [str(known + 1).encode()]))
                a.close()

    def test_flag_changes_during_a_fetch_are_reported_once_each(self):
        count = 100
        b = self.client("flagger")
        for i in range(count):  # 200 KB each: the FETCH answer outgrows the socket buffers
            self.assertEqual(b.append("INBOX", r"(\Seen)", None, message(i, 200000))[0], "OK")
        b.select("INBOX")
        a = RawImap(self.ports["imap4"], "flagger")
        self.addCleanup(a.close)
        untagged, done = a.command("SELECT INBOX")
        self.assertIn("OK", done)
        # A reads its FETCH answer only in part: the server has synced and
        # stands in its walk, waiting on the socket, while B flags everything.
        a.sock.sendall(b"f1 FETCH 1:* (BODY.PEEK[])\r\n")
        first = read_line(a)
        self.assertTrue(first.startswith(b"* 1 FETCH"), first)
        self.assertEqual(b.store("1:*", "+FLAGS.SILENT", r"(\Flagged)")[0], "OK")
        reported = {}

        def note(lines):
            for line in lines:
                m = re.match(rb"\* (\d+) FETCH \(.*FLAGS \(([^)]*)\)", line)
                if m:
                    self.assertIn(b"\\Flagged", m.group(2), line)
                    reported[int(m.group(1))] = reported.get(int(m.group(1)), 0) + 1

        lines = [first]
        while not lines[-1].startswith(b"f1 "):
            lines.append(read_line(a))
        self.assertIn(b"OK", lines[-1])
        note(lines)
        for _ in range(2):
            untagged, done = a.command("NOOP")
            self.assertIn("OK", done)
            note(untagged)
        self.assertEqual(reported, {n: 1 for n in range(1, count + 1)})

    def test_lsub_percent_lists_an_unsubscribed_parent_as_noselect(self):
        c = self.client("lister")
        for name in ("Proj", "Proj/Plans", "Proj/Old", "Solo"):
            self.assertEqual(c.create(name)[0], "OK")
            c.unsubscribe(name)
        self.assertEqual(c.subscribe("Proj/Plans")[0], "OK")
        self.assertEqual(c.subscribe("Solo")[0], "OK")
        cases = [
            ("%", {"Proj": r"\Noselect", "Solo": ""}),
            ("*", {"Proj/Plans": "", "Solo": "", "Proj": None}),
            ("Proj/%", {"Proj/Plans": "", "Proj/Old": None}),
            ("P%", {"Proj": r"\Noselect", "Solo": None}),
        ]
        for pattern, expected in cases:
            with self.subTest(pattern=pattern):
                listed = lsub(c, pattern)
                for name, attributes in expected.items():
                    self.assertEqual(listed.get(name), attributes, (name, listed))
        # Once subscribed itself, the parent is listed as it is.
        self.assertEqual(c.subscribe("Proj")[0], "OK")
        self.assertEqual(lsub(c, "%").get("Proj"), "")

    def test_copied_messages_are_recent_in_their_target(self):
        a = self.client("copier")
        for i in range(3):
            self.assertEqual(a.append("INBOX", None, None, message(i))[0], "OK")
        self.assertEqual(a.create("Target")[0], "OK")
        b = self.client("copier", "Target")  # waits in the target for the copies
        a.select("INBOX")  # claims the recent marks of INBOX
        self.assertEqual(a.untagged_responses["RECENT"], [b"3"])
        self.assertEqual(a.store("1", "FLAGS", r"(\Seen)")[0], "OK")
        self.assertEqual(a.store("2", "FLAGS", r"(\Draft \Flagged)")[0], "OK")
        self.assertEqual(a.copy("1:3", "Target")[0], "OK")
        b.untagged_responses.clear()
        self.assertEqual(b.noop()[0], "OK")
        self.assertEqual(b.untagged_responses["EXISTS"], [b"3"])
        self.assertEqual(b.untagged_responses["RECENT"], [b"3"])
        flags = [{r"\Seen"}, {r"\Flagged", r"\Draft"}, set()]
        self.assertEqual(flags_of(b), [f | {r"\Recent"} for f in flags])
        # The next session to look sees them as old, with their flags.
        c = self.client("copier", "Target")
        self.assertEqual(c.untagged_responses["RECENT"], [b"0"])
        self.assertEqual(flags_of(c), flags)


if __name__ == "__main__":
    unittest.main()
