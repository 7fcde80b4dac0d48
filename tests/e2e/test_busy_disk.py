"""Mail beside another program: while a second process keeps half a gigabyte
of its own data dirty on the same filesystem, a batch of messages is still
accepted and delivered about as fast as on a quiet disk. Syncing the whole
filesystem would write that data out again and again: at least once per
message, each time as long as the writer's own flush takes."""
import os
import smtplib
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from test_delivery import mailbox_files  # noqa: E402

MESSAGES = 20
SESSIONS = 4
DIRTY_MB = 512

# Fills its file once and flushes it, prints how long that took, then
# rewrites the file in place for good: the pages stay dirty, none is synced.
WRITER = r"""
import os, sys, time
path, size = sys.argv[1], int(sys.argv[2]) << 20
fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
block = b"w" * (1 << 20)
def rewrite():
    for offset in range(0, size, len(block)):
        os.pwrite(fd, block, offset)
rewrite()
start = time.monotonic()
os.fdatasync(fd)
flush = time.monotonic() - start
rewrite()
print("%.3f" % flush, flush=True)
while True:
    rewrite()
"""


class BusyDiskTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.writer = None
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["alice"])
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        if self.writer is not None:
            self.writer.kill()
            self.writer.wait()
        self.folder.cleanup()

    def send(self, first, what):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=120) as client:
            for n in range(first, MESSAGES, SESSIONS):
                client.sendmail("s@remote.test", ["alice@example.test"],
                                "Subject: %s %d\r\n\r\n%s\r\n" % (what, n, "y" * 5000))

    def batch(self, what):
        """Seconds until the batch is in the mailbox."""
        count = len(mailbox_files(self.folder, "alice")) + MESSAGES
        start = time.monotonic()
        senders = [threading.Thread(target=self.send, args=(n, what), daemon=True) for n in range(SESSIONS)]
        for sender in senders:
            sender.start()
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == count, "the %s batch" % what, timeout=120)
        elapsed = time.monotonic() - start
        for sender in senders:
            sender.join()
        return elapsed

    def test_a_batch_is_delivered_while_another_program_dirties_the_disk(self):
        # The mailbox exists before the clock starts.
        with smtplib.SMTP("127.0.0.1", self.port, timeout=120) as client:
            client.sendmail("s@remote.test", ["alice@example.test"], "Subject: first\r\n\r\nx\r\n")
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == 1, "the first message")

        # The same batch on a quiet disk, as fast as this machine is now.
        quiet = self.batch("quiet")

        self.writer = subprocess.Popen([sys.executable, "-c", WRITER, os.path.join(self.folder.path, "other.dat"),
                                        str(DIRTY_MB)], stdout=subprocess.PIPE)
        flush = float(self.writer.stdout.readline())
        # One flush of the writer's data per message would add 20 of them;
        # half as many cover a loaded disk and a busy machine's scheduling,
        # and the floor a disk that flushes at once.
        bound = max(2.0, 3 * quiet) + 10 * flush
        busy = self.batch("busy")
        self.assertLess(busy, bound, "quiet: %.2f s, the writer's flush: %.2f s" % (quiet, flush))


if __name__ == "__main__":
    unittest.main()
