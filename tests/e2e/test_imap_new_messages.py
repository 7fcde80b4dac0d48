"""A folder that got thousands of messages at once (by COPY and APPEND, so
they come with their UIDs and are new to it) opened by three sessions of the
user at the same moment: each is answered within a bound that a claim of the
new messages costing a look through the folder per message cannot meet,
every new message is recent for exactly one session, the user's session that
had the folder selected before and a session of another user are answered
meanwhile, and a stop during such an opening ends the server cleanly."""
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase, RawImap  # noqa: E402

SEED = 10
DOUBLINGS = 9  # SEED * 2 ** DOUBLINGS = 5,120 messages in Source
NEW = 5000
APPENDED = 3
# The sanitizer build's bounds (the optimized build is far below them).
SELECT_BOUND = 3.0
BESIDE_BOUND = 2.0
STOP_BOUND = 15.0


def message(i):
    return b"From: a%d@remote.test\r\nSubject: m%d\r\nMessage-ID: <m%d@remote.test>\r\n\r\nbody %d\r\n" % (
        i, i, i, i)


def number(lines, word):
    """The number of the untagged "* n WORD" line, or None."""
    for line in lines:
        m = re.match(rb"\* (\d+) " + word.encode() + rb"\r\n", line)
        if m:
            return int(m.group(1))
    return None


class Timed(threading.Thread):
    """Runs one command of a logged-in session on its own thread and keeps
    its answer and how long it took."""

    def __init__(self, imap, text, start):
        super().__init__()
        self.imap, self.text, self.start_at = imap, text, start
        self.lines, self.done, self.seconds, self.error = [], "", None, None

    def run(self):
        try:
            delay = self.start_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            began = time.monotonic()
            self.lines, self.done = self.imap.command(self.text)
            self.seconds = time.monotonic() - began
        except BaseException as e:  # reported by the test
            self.error = e


class NewMessagesAtOnceTest(ImapServerTestCase):
    USERS = ("alice", "bob")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Source: SEED appended messages (some seen), doubled by COPY into itself.
        imap = RawImap(cls.ports["imap4"], "alice")
        for folder in ("Source", "Big", "Big2"):
            lines, done = imap.command("CREATE %s" % folder)
            assert "OK" in done, done
        for i in range(SEED):
            lines, done = imap.command("APPEND Source (\\Seen)" if i % 3 == 0 else "APPEND Source", message(i))
            assert "OK" in done, done
        lines, done = imap.command("SELECT Source")
        assert "OK" in done, done
        for _ in range(DOUBLINGS):
            lines, done = imap.command("COPY 1:* Source")
            assert "OK" in done, done
            lines, done = imap.command("NOOP")
        cls.source = imap

    @classmethod
    def tearDownClass(cls):
        cls.source.sock.close()
        super().tearDownClass()

    def fill(self, folder):
        """NEW messages copied into folder and APPENDED appended: all new to it."""
        lines, done = self.source.command("COPY 1:%d %s" % (NEW, folder))
        self.assertIn("OK", done)
        for i in range(APPENDED):
            lines, done = self.source.command("APPEND %s" % folder, message(100000 + i))
            self.assertIn("OK", done)

    def test_1_three_sessions_open_it_at_once(self):
        before = self.session("alice")
        lines, done = before.command("SELECT Big")
        self.assertIn("OK", done)
        self.assertEqual(number(lines, "EXISTS"), 0)
        self.fill("Big")
        openers = [self.session("alice") for _ in range(3)]
        other = self.session("bob")
        start = time.monotonic() + 0.2
        selects = [Timed(imap, "SELECT Big", start) for imap in openers]
        # While they run: the session that had the folder selected, and another user.
        beside = [Timed(before, "NOOP", start + 0.1), Timed(other, "SELECT INBOX", start + 0.1)]
        for thread in selects + beside:
            thread.start()
        for thread in selects + beside:
            thread.join(timeout=600)
            self.assertIsNone(thread.error)
            self.assertIn("OK", thread.done, thread.text)
        total = NEW + APPENDED
        for thread in selects:
            self.assertEqual(number(thread.lines, "EXISTS"), total)
            self.assertLess(thread.seconds, SELECT_BOUND, "SELECT of %d new messages" % total)
        for thread in beside:
            self.assertLess(thread.seconds, BESIDE_BOUND, thread.text)
        # Every new message is recent for exactly one session.
        recent = [number(t.lines, "RECENT") or 0 for t in selects + beside[:1]]
        self.assertEqual(sum(recent), total, recent)
        # And each session's view holds the names as they are now: a FETCH
        # that marks every message seen renames each once.
        lines, done = openers[0].command("STORE 1:* +FLAGS.SILENT (\\Seen)")
        self.assertIn("OK", done)
        lines, done = openers[1].command("FETCH 1:* (FLAGS)")
        self.assertIn("OK", done)
        self.assertEqual(sum(b"\\Seen" in line for line in lines), total)

    def test_2_a_stop_during_the_openings_ends_the_server(self):
        self.fill("Big2")
        openers = [RawImap(self.ports["imap4"], "alice") for _ in range(3)]
        start = time.monotonic() + 0.2
        selects = [Timed(imap, "SELECT Big2", start) for imap in openers]
        for thread in selects:
            thread.daemon = True
            thread.start()
        time.sleep(0.3)
        process = self.folder.process
        began = time.monotonic()
        process.terminate()
        code = process.wait(timeout=60)
        self.assertLess(time.monotonic() - began, STOP_BOUND)
        self.assertEqual(code, 0)
        for imap in openers:
            imap.sock.close()


if __name__ == "__main__":
    unittest.main()
