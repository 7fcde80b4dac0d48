"""A message the scanner never finishes holds no other mail: its later
tries, each given longer, run in a lane of their own, while ordinary mail
is scanned and delivered as it comes. The postmaster hears which message
ran out of time, not that the scanner fails."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_contentchecks import mailbox  # noqa: E402
from virusoutcomes import HangServer  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
