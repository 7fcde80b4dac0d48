"""Several IMAP sessions on one folder while mail arrives by SMTP: every session
sees UIDs strictly ascending, new messages only at the end and sequence
numbers that change only through EXPUNGE, and mbsync beside them ends with
every message."""
import os
import re
import smtplib
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import Mbsync, ProgramFolder, RawImap, free_port, wait_for, write_mail_domain  # noqa: E402

TOTAL = 150


class FolderView:
    """What one session knows of the selected folder, checked against every
    response: UIDs by sequence number, growing only at the end."""

    def __init__(self, test):
        self.test = test
        self.uids = []

    def apply(self, lines, full_listing=False):
        listed = []
        for line in lines:
            m = re.match(rb"\* (\d+) (EXISTS|EXPUNGE|FETCH)(.*)", line, re.S)
            if not m:
                continue
            n, what = int(m.group(1)), m.group(2)
            if what == b"EXISTS":
                self.test.assertGreaterEqual(n, len(self.uids), "EXISTS shrank without EXPUNGE")
                self.uids.extend([None] * (n - len(self.uids)))
            elif what == b"EXPUNGE":
                self.test.assertLessEqual(n, len(self.uids))
                del self.uids[n - 1]
            else:
                self.test.assertLessEqual(n, len(self.uids), "FETCH of a number never announced")
                uid = re.search(rb"UID (\d+)", m.group(3))
                if not uid:
                    continue
                uid = int(uid.group(1))
                if self.uids[n - 1] is None:
                    # Flag updates may name a message before a listing does:
                    # its UID must still fit between its known neighbours.
                    before = [u for u in self.uids[:n - 1] if u is not None]
                    after = [u for u in self.uids[n:] if u is not None]
                    self.test.assertTrue(all(u < uid for u in before) and all(u > uid for u in after),
                                         "message %d out of UID order (a new one below one seen)" % n)
                    self.uids[n - 1] = uid
                else:
                    self.test.assertEqual(self.uids[n - 1], uid, "message %d renumbered" % n)
                listed.append(uid)
        if full_listing:
            self.test.assertEqual(listed, sorted(set(listed)), "UIDs not strictly ascending")
            self.test.assertEqual(len(listed), len(self.uids), "FETCH 1:* and EXISTS disagree")


class ConcurrentFolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "smtp", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, ["alice"])
        cls.folder.serve([cls.ports["smtp"], cls.ports["imap4"]])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def inbox_files(self):
        path = os.path.join(self.folder.path, "store", "alice", "INBOX")
        return [n for n in os.listdir(path) if not n.startswith(".")] if os.path.isdir(path) else []

    def test_sessions_and_mbsync_beside_delivery(self):
        delivered = threading.Event()
        errors = []

        def guarded(work):
            def run():
                try:
                    work()
                except BaseException as e:  # reported by the main thread
                    errors.append(e)
                    delivered.set()  # the others stop at their next round
            return threading.Thread(target=run)

        def deliver():
            with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=120) as smtp:
                for i in range(TOTAL):
                    smtp.sendmail("joe@remote.test", ["alice@example.test"],
                                  "Subject: m%d\r\nMessage-ID: <m%d@remote.test>\r\n\r\nbody %d\r\n" % (i, i, i))
            wait_for(lambda: len(self.inbox_files()) >= TOTAL, "every delivery", timeout=180)
            delivered.set()

        def watcher(style):
            def work():
                imap = RawImap(self.ports["imap4"], "alice")
                view = FolderView(self)
                lines, done = imap.command("SELECT INBOX")
                self.assertIn("OK", done)
                view.apply(lines)
                rounds = 0
                while True:
                    last = delivered.is_set()
                    if style == "noop":
                        lines, done = imap.command("NOOP")
                        view.apply(lines)
                    elif style == "store" and view.uids:
                        lines, done = imap.command("STORE %d +FLAGS (\\Seen)" % len(view.uids))
                        view.apply(lines)
                    elif style == "reopen" and rounds % 3 == 2:
                        # CLOSE marks what it saw as no longer new: renames under the others.
                        imap.command("CLOSE")
                        view = FolderView(self)
                        lines, done = imap.command("SELECT INBOX")
                        view.apply(lines)
                    lines, done = imap.command("UID FETCH 1:* (UID FLAGS)")
                    self.assertTrue(done.split()[1] in ("OK", "NO"), done)
                    view.apply(lines, full_listing=True)
                    lines, done = imap.command("SEARCH ALL")
                    view.apply(lines)
                    rounds += 1
                    if last:
                        break
                lines, done = imap.command("NOOP")
                view.apply(lines)
                lines, done = imap.command("UID FETCH 1:* (UID)")
                view.apply(lines, full_listing=True)
                self.assertEqual(len(view.uids), TOTAL)
                imap.close()
            return work

        mbsync = Mbsync(self.folder.path, self.ports["imap4"], "alice",
                        "Far :remote:\nNear :local:\nPatterns INBOX\nSyncState *\nSync Pull\n")

        def synced_ids():
            ids = []
            for sub in ("cur", "new"):
                d = os.path.join(mbsync.mail, "INBOX", sub)
                for n in os.listdir(d) if os.path.isdir(d) else []:
                    with open(os.path.join(d, n), "rb") as f:
                        ids += re.findall(rb"Message-ID: <(m\d+)@", f.read())
            return ids

        def sync_all_the_while():
            while not delivered.is_set():
                result = mbsync.run()
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            result = mbsync.run()
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        threads = [guarded(deliver), guarded(sync_all_the_while)]
        threads += [guarded(watcher(style)) for style in ("noop", "store", "reopen", "noop")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        if errors:
            raise errors[0]
        self.assertTrue(delivered.is_set())
        ids = synced_ids()
        self.assertEqual(len(ids), len(set(ids)), "mbsync fetched a message twice")
        self.assertEqual(sorted(ids), sorted(b"m%d" % i for i in range(TOTAL)), "mbsync lost mail")


if __name__ == "__main__":
    unittest.main()
