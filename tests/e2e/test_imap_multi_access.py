"""One mailbox used from several devices at once: COPY (and a move made of
COPY, STORE and EXPUNGE) beside a session that keeps flipping the messages'
flags copies every message once with the flags it has; STORE and FETCH over
a set whose middle message another session expunged succeed for the others;
and a folder put back from a copy that kept its times is listed again."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from imapview import fetched_flags  # noqa: E402
from dorvex import ImapServerTestCase, RawImap  # noqa: E402

COPY_ROUNDS = 100
COARSE_CLOCK = getattr(time, "CLOCK_REALTIME_COARSE", 5)


def message(i):
    return b"Subject: m%d\r\nMessage-ID: <m%d@remote.test>\r\n\r\nbody %d\r\n" % (i, i, i)


def message_ids(imap, folder):
    """The Message-IDs of a folder's messages, in order."""
    lines, done = imap.command("EXAMINE %s" % folder)
    assert "OK" in done, done
    lines, done = imap.command("FETCH 1:* (BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
    if not any(b" FETCH " in line for line in lines):
        return []
    assert "OK" in done, done
    return re.findall(rb"<(m\d+)@remote\.test>", b"".join(lines))


class FlagFlipper:
    """A session that keeps toggling \\Seen and \\Flagged of every message of
    INBOX with UID STORE, and notes every answer that is not OK."""

    def __init__(self, port, user):
        self.imap = RawImap(port, user)
        lines, done = self.imap.command("SELECT INBOX")
        assert "OK" in done, done
        self.stop = threading.Event()
        self.refused = []
        self.rounds = 0
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        try:
            while not self.stop.is_set():
                for sign in "+-":
                    lines, done = self.imap.command("UID STORE 1:* %sFLAGS (\\Seen \\Flagged)" % sign)
                    if done.split()[1] != "OK":
                        self.refused.append(done)
                self.rounds += 1
        except BaseException as e:  # reported by finish()
            self.refused.append(repr(e))

    def finish(self):
        self.stop.set()
        self.thread.join(timeout=120)
        self.imap.close()
        return self.refused


class MultiAccessTest(ImapServerTestCase):
    USERS = ("alice", "bob", "carol", "erin", "frank")

    def fill(self, user, folder, count, first=0):
        imap = self.session(user)
        if folder.upper() != "INBOX":
            imap.command("CREATE %s" % folder)
        for i in range(first, first + count):
            lines, done = imap.command("APPEND %s" % folder, message(i))
            self.assertIn("OK", done)

    def flipper(self, user):
        flipper = FlagFlipper(self.ports["imap4"], user)
        self.addCleanup(flipper.finish)
        return flipper

    def test_copy_beside_a_session_flipping_flags(self):
        """COPY 1:* and UID COPY of 20 messages, while another session flips
        their flags: every one answers OK and copies each message once."""
        self.fill("alice", "INBOX", 20)
        self.session("alice").command("CREATE Saved")
        copier = self.session("alice")
        copier.command("SELECT INBOX")
        flipper = self.flipper("alice")
        answers = []
        for n in range(COPY_ROUNDS):
            command = "COPY 1:* Saved" if n % 2 == 0 else "UID COPY 1:* Saved"
            lines, done = copier.command(command)
            answers.append(done)
        refused = flipper.finish()
        self.assertGreater(flipper.rounds, 0)
        self.assertEqual([a for a in answers if a.split()[1] != "OK"], [])
        self.assertEqual(refused, [])
        ids = message_ids(self.session("alice"), "Saved")
        self.assertEqual(sorted(set(ids)), sorted(b"m%d" % i for i in range(20)))
        self.assertTrue(all(ids.count(i) == COPY_ROUNDS for i in set(ids)))

    def test_copy_takes_the_flags_the_message_has_now(self):
        self.fill("bob", "INBOX", 2)
        self.session("bob").command("CREATE Kept")
        copier = self.session("bob")
        copier.command("SELECT INBOX")
        other = self.session("bob")
        other.command("SELECT INBOX")
        lines, done = other.command("STORE 2 +FLAGS (\\Flagged \\Answered)")
        self.assertIn("OK", done)
        lines, done = copier.command("COPY 1:2 Kept")
        self.assertIn("OK [COPYUID", done)
        reader = self.session("bob")
        reader.command("EXAMINE Kept")
        lines, done = reader.command("FETCH 1:* (FLAGS)")
        flags = fetched_flags(lines)
        self.assertNotIn("\\Flagged", flags[1])
        self.assertIn("\\Flagged", flags[2])
        self.assertIn("\\Answered", flags[2])

    def test_move_beside_a_session_flipping_flags(self):
        """COPY, STORE \\Deleted and EXPUNGE of two messages at a time, beside
        the flipper: every message ends in the target once, none in INBOX."""
        self.fill("carol", "INBOX", 20)
        self.session("carol").command("CREATE Moved")
        mover = self.session("carol")
        mover.command("SELECT INBOX")
        flipper = self.flipper("carol")
        for _ in range(10):
            for command in ("COPY 1:2 Moved", "STORE 1:2 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"):
                lines, done = mover.command(command)
                self.assertEqual(done.split()[1], "OK", (command, lines, done))
        refused = flipper.finish()
        self.assertEqual(refused, [])
        reader = self.session("carol")
        self.assertEqual(message_ids(reader, "INBOX"), [])
        self.assertEqual(sorted(message_ids(reader, "Moved")), sorted(b"m%d" % i for i in range(20)))

    def test_store_after_another_session_expunged_a_message_of_the_set(self):
        # command, its tagged answer, the messages it reports, and whether
        # the two messages left are flagged after it
        cases = [
            ("STORE 1:3 +FLAGS.SILENT (\\Flagged)", "OK", [], [True, True]),
            ("STORE 1:3 +FLAGS (\\Flagged)", "OK", [1, 3], [True, True]),
            ("STORE 2:3 FLAGS.SILENT (\\Flagged)", "OK", [], [False, True]),
            ("STORE 2 +FLAGS.SILENT (\\Flagged)", "OK", [], [False, False]),
            # Nothing of it is left to change or report.
            ("STORE 2 +FLAGS (\\Flagged)", "NO", [], [False, False]),
            # A UID command announces the expunge first and numbers after it.
            ("UID STORE 1:* +FLAGS (\\Flagged)", "OK", [1, 2], [True, True]),
        ]
        for n, (command, answer, reported, flagged) in enumerate(cases):
            with self.subTest(command=command):
                session = self.expunged_elsewhere("frank", "Store%d" % n, 10 * n)
                lines, done = session.command(command)
                self.assertEqual(done.split()[1], answer, (lines, done))
                if answer == "NO":
                    self.assertIn("[EXPUNGEISSUED]", done)
                self.assertEqual(sorted(fetched_flags(lines)), reported)
                noop, _ = session.command("NOOP")
                self.assertEqual((lines + noop).count(b"* 2 EXPUNGE\r\n"), 1)
                lines, done = session.command("FETCH 1:* (FLAGS)")
                flags = fetched_flags(lines)
                self.assertEqual(sorted(flags), [1, 2])
                self.assertEqual([("\\Flagged" in flags[k]) for k in (1, 2)], flagged)

    def test_fetch_after_another_session_expunged_a_message_of_the_set(self):
        """What the index holds is still answered for the expunged message;
        its text cannot be, and the completion says so."""
        cases = [
            ("FETCH 1:3 (FLAGS UID INTERNALDATE RFC822.SIZE)", "OK", [1, 2, 3]),
            ("FETCH 2 (FLAGS)", "OK", [2]),
            ("FETCH 1:3 (BODY.PEEK[])", "NO", [1, 3]),
            ("FETCH 1:3 (ENVELOPE)", "NO", [1, 3]),
        ]
        for n, (command, answer, answered) in enumerate(cases):
            with self.subTest(command=command):
                session = self.expunged_elsewhere("frank", "Fetch%d" % n, 100 + 10 * n)
                lines, done = session.command(command)
                self.assertEqual(done.split()[1], answer, (lines, done))
                if answer == "NO":
                    self.assertIn("[EXPUNGEISSUED]", done)
                self.assertEqual([int(m) for l in lines for m in re.findall(rb"^\* (\d+) FETCH", l)], answered)
                self.assertNotIn(b"EXPUNGE", b"".join(lines))
                noop, _ = session.command("NOOP")
                self.assertIn(b"* 2 EXPUNGE\r\n", noop)

    def expunged_elsewhere(self, user, folder, first):
        """A session with a new folder of three messages selected, the
        second of which another session has expunged since."""
        self.fill(user, folder, 3, first=first)
        session = self.session(user)
        session.command("SELECT %s" % folder)
        other = self.session(user)
        other.command("SELECT %s" % folder)
        other.command("STORE 2 +FLAGS.SILENT (\\Deleted)")
        lines, done = other.command("EXPUNGE")
        self.assertIn(b"* 2 EXPUNGE\r\n", lines)
        return session

    def test_folder_put_back_with_its_times_is_listed_again(self):
        self.fill("erin", "INBOX", 2)
        first = self.session("erin")
        first.command("SELECT INBOX")
        first.command("LOGOUT")
        inbox = self.folder.inbox("erin")
        self.wait_until_settled(inbox)
        backup = os.path.join(self.folder.path, "erin-inbox-copy")
        subprocess.run(["cp", "-a", inbox, backup], check=True)
        # This session lists the settled folder: the listing is kept for
        # the sessions that come after it.
        holder = self.session("erin")
        lines, done = holder.command("SELECT INBOX")
        self.assertIn(b"* 2 EXISTS\r\n", lines)
        self.fill("erin", "INBOX", 1, first=2)
        # Put back from the copy: its files and the folder's old times.
        subprocess.run(["cp", "-a", backup + "/.", inbox + "/"], check=True)
        files = [n for n in os.listdir(inbox) if not n.startswith(".")]
        self.assertEqual(len(files), 3)
        lines, done = self.session("erin").command("SELECT INBOX")
        self.assertIn(b"* 3 EXISTS\r\n", lines)
        lines, done = holder.command("NOOP")
        self.assertIn(b"* 3 EXISTS\r\n", lines)

    def wait_until_settled(self, path):
        """Until the kernel's coarse clock has passed the folder's change time."""
        change = os.stat(path).st_ctime_ns
        while time.clock_gettime_ns(COARSE_CLOCK) <= change:
            time.sleep(0.001)


if __name__ == "__main__":
    unittest.main()
