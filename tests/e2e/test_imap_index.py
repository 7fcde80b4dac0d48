"""The IMAP folder index against the real Dorvex with python's imaplib: a
search over a set reads only the set's messages, and files delivered while
sessions hold the folder join its index once each, with UIDs that stay."""
import imaplib
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402

LONG_AGO = 1000000000  # an access time no read leaves behind


def wire(i):
    return (b"From: s%d@remote.test\r\nSubject: message %d\r\n\r\nthe quick brown fox %d\r\n"
            b"..a dotted line\r\n.\r\n" % (i, i, i))


class ImapIndexTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, ["alice", "bob"])
        cls.folder.serve([cls.ports["imap4"]])
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def deliver(self, user, count):
        """As delivery stores them: written hidden, renamed to time.number.thread,S=size."""
        for _ in range(count):
            type(self).serial += 1
            text = wire(self.serial)
            name = "%d.%d.7,S=%d" % (int(time.time()), self.serial, len(text))
            temp = os.path.join(self.folder.inbox(user), "." + name)
            with open(temp, "wb") as f:
                f.write(text)
            os.rename(temp, os.path.join(self.folder.inbox(user), name))

    def session(self, user):
        client = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        client.login(user, "secret")
        self.addCleanup(client.shutdown)
        return client

    def uids(self, client):
        # Flag changes an earlier NOOP reported wait among imaplib's untagged
        # FETCH responses, and fetch() would hand them back with its own.
        client.untagged_responses.pop("FETCH", None)
        typ, data = client.fetch("1:*", "(UID)")
        self.assertEqual(typ, "OK")
        return [int(re.search(rb"UID (\d+)", line).group(1)) for line in data if line]

    def test_search_over_a_set_reads_only_the_set(self):
        base = self.serial
        self.deliver("alice", 30)
        client = self.session("alice")
        client.select("INBOX")
        uids = self.uids(client)
        self.assertEqual(len(uids), 30)
        client.store("3,25", "+FLAGS", "(\\Seen)")
        files = {}  # UID -> path
        for name in os.listdir(self.folder.inbox("alice")):
            if not name.startswith("."):
                files[int(name.split(",S=")[1].split(".")[1])] = os.path.join(self.folder.inbox("alice"), name)
        self.assertEqual(sorted(files), uids)
        # Reads show in the access times: ones set long ago are renewed by any read.
        probe = os.path.join(self.folder.inbox("alice"), ".probe")
        with open(probe, "w") as f:
            f.write("x")
        os.utime(probe, (LONG_AGO, time.time()))
        with open(probe) as f:
            f.read()
        if os.stat(probe).st_atime == LONG_AGO:
            self.skipTest("this file system keeps no access times")
        os.unlink(probe)

        seq = {uid: n + 1 for n, uid in enumerate(uids)}
        cases = [
            # (search keys, UID mode, messages answered, messages that may be read) by sequence number
            ("1:10 BODY fox", False, range(1, 11), range(1, 11)),
            ("UID %d:%d TEXT fox" % (uids[4], uids[6]), True, range(5, 8), range(5, 8)),
            ("SEEN BODY fox", False, [3, 25], [3, 25]),
            ("NOT 11:* SUBJECT message", False, range(1, 11), range(1, 11)),
            ("OR 1:2 29:30 BODY fox", False, [1, 2, 29, 30], [1, 2, 29, 30]),
            ("28:* UNSEEN OR BODY nothing FROM s", False, range(28, 31), range(28, 31)),
            ("1:5 SUBJECT \"message %d\"" % (base + 4), False, [4], range(1, 6)),
        ]
        for keys, uid_mode, answered, readable in cases:
            for path in files.values():
                os.utime(path, (LONG_AGO, os.stat(path).st_mtime))
            if uid_mode:
                typ, data = client.uid("SEARCH", keys)
                found = sorted(seq[int(n)] for n in data[0].split())
            else:
                typ, data = client.search(None, keys)
                found = sorted(int(n) for n in data[0].split())
            self.assertEqual(typ, "OK", keys)
            self.assertEqual(found, list(answered), keys)
            read = sorted(seq[uid] for uid, path in files.items() if os.stat(path).st_atime != LONG_AGO)
            self.assertTrue(set(read) <= set(readable), "%s read %s" % (keys, read))

    def test_new_files_join_once_with_lasting_uids(self):
        self.deliver("bob", 50)
        watcher = self.session("bob")
        watcher.select("INBOX")
        first = self.uids(watcher)
        self.assertEqual(len(first), 50)
        self.assertEqual(first, sorted(set(first)))
        # Deliveries in bursts while two sessions poll and one changes flags.
        other = self.session("bob")
        other.select("INBOX")
        done = threading.Event()
        polls = []

        def deliver():
            try:
                for _ in range(20):
                    self.deliver("bob", 25)
            finally:
                done.set()

        feeder = threading.Thread(target=deliver)
        feeder.start()
        while not done.is_set():
            typ, _ = watcher.noop()
            self.assertEqual(typ, "OK")
            polls.append(self.uids(watcher))
            other.store("1:5", "-FLAGS" if len(polls) % 2 else "+FLAGS", "(\\Flagged)")
            other.noop()
        feeder.join()
        other.store("1:5", "+FLAGS", "(\\Flagged)")
        watcher.noop()
        final = self.uids(watcher)
        self.assertEqual(len(final), 550)
        self.assertEqual(final, sorted(set(final)), "each message once, in UID order")
        self.assertEqual(final[:50], first, "the first UIDs stay")
        for seen in polls:
            self.assertEqual(final[:len(seen)], seen, "every poll saw a prefix of the final index")
        # Every file carries the UID the session shows; a new session sees the same.
        on_disk = sorted(int(n.split(",S=")[1].split(".")[1]) for n in os.listdir(self.folder.inbox("bob"))
                         if not n.startswith("."))
        self.assertEqual(on_disk, final)
        fresh = self.session("bob")
        typ, data = fresh.select("INBOX")
        self.assertEqual(data, [b"550"])
        self.assertEqual(self.uids(fresh), final)
        typ, data = fresh.fetch("1:5", "(FLAGS)")
        self.assertTrue(all(b"\\Flagged" in line for line in data), data)


if __name__ == "__main__":
    unittest.main()
