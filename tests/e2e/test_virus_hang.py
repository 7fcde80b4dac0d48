"""A message the scanner never finishes holds no other mail: its later
tries, each given longer, run in a lane of their own, while ordinary mail
is scanned and delivered as it comes. The postmaster hears which message
ran out of time, not that the scanner fails. A stop while such a scan runs
ends the scanner and the server cleanly."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import wait_for  # noqa: E402
from test_contentchecks import mailbox, multipart  # noqa: E402
from virusoutcomes import HangServer  # noqa: E402


def scanner_processes(script):
    """The ids of the processes that run the scanner script."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(os.path.join("/proc", pid, "cmdline"), "rb") as f:
                if script.encode() in f.read():
                    found.append(int(pid))
        except (FileNotFoundError, ProcessLookupError, NotADirectoryError, PermissionError):
            continue
    return found


class HangingScanTest(unittest.TestCase):
    def setUp(self):
        # Three seconds a try at first, and up to 24: without a lane of
        # their own, two such messages keep every scan waiting.
        self.server = HangServer(waittimeout=2, retry=5)

    def tearDown(self):
        self.server.cleanup()

    def test_ordinary_mail_goes_on_beside_messages_the_scanner_never_finishes(self):
        delays, hung = self.server.ordinary_beside_hangs(hangs=2, period=5, duration=150)
        late = [(n, d) for n, d in enumerate(delays) if d is None or d > 15]
        self.assertEqual([], late, "ordinary mail (number, seconds after its 250) waited: %r" % delays)
        self.assertEqual(0, hung)
        log = self.server.folder.read("logs/queue.log")
        # Each hanging message was tried again with longer.
        self.assertIn("anti-virus program did not finish in 6 seconds", log)
        notices = [m for m in mailbox(self.server.folder, "admin") if b"ran out of time" in m]
        self.assertEqual(1, len(notices))
        self.assertRegex(notices[0], rb"The anti-virus scan of message\[[^]]+\] from <alice@example.test> ran "
                                     rb"out of time: anti-virus program did not finish in 3 seconds")
        self.assertFalse([m for m in mailbox(self.server.folder, "admin") if b"of queued mail fails" in m])



class StopDuringAHangingScanTest(unittest.TestCase):
    def setUp(self):
        # A minute a try: the stop comes long before it runs out.
        self.server = HangServer(waittimeout=60, retry=5)

    def tearDown(self):
        self.server.cleanup()

    def test_a_stop_ends_the_scanner_and_the_server_cleanly(self):
        script = os.path.join(self.server.folder.path, "hang.py")
        self.server.send(multipart("hang", [("application/octet-stream; name=\"stall.bin\"", b"HANG-MARK")]))
        wait_for(lambda: scanner_processes(script), "the scan under way")
        process = self.server.folder.process
        began = time.monotonic()
        process.terminate()
        self.assertEqual(0, process.wait(timeout=60))
        self.assertLess(time.monotonic() - began, 15)
        self.assertEqual([], scanner_processes(script))
        log = self.server.folder.read("logs/queue.log")
        self.assertIn("the anti-virus scan was ended by the server's stop", log)
        self.assertFalse([m for m in mailbox(self.server.folder, "admin") if b"scan" in m])


if __name__ == "__main__":
    unittest.main()
