"""A scanner that takes longer to start than the wait set (clamscan loading
many signatures) still judges every message: the time a scan is allowed
grows with what the scanner is handed and with each scan of the message that
ran out of time. A large ordinary message is delivered once, its twin with
the test virus stopped, and a small message delivered after its first scan
ran out of time."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import virusforms  # noqa: E402
from virusoutcomes import RECIPIENT, SIZES, FormServer  # noqa: E402
from dorvex import wait_for  # noqa: E402
from test_contentchecks import mailbox  # noqa: E402
from test_delivery import wait_for_empty_queue  # noqa: E402

# Unscanned mail would go back after 300 seconds; tried every second.
KEEP = "<queuekeeptime>300</queuekeeptime>\n<retryinterval>1</retryinterval>\n" + SIZES
WAIT = 2   # the wait set, in seconds
START = 4  # what the scanner spends before it reads a file


class SlowScannerTest(unittest.TestCase):
    def test_a_scanner_slower_than_the_wait_judges_every_message(self):
        server = FormServer(scanmaxsize=0, options=KEEP, waittimeout=WAIT, start_delay=START)
        try:
            data = os.urandom(12 << 20)
            server.send(virusforms.message("large", [("application/octet-stream; name=\"data.bin\"", data)]))
            server.send(virusforms.message(
                "large infected", [("application/octet-stream; name=\"data.bin\"", data + virusforms.EICAR)]))
            server.send(virusforms.attach("small", "notes.txt", b"meeting notes\r\n"))

            def subjects():
                return [line for m in mailbox(server.folder, RECIPIENT.split("@")[0], head=65536)
                        for line in m.split(b"\r\n") if line.startswith(b"Subject: ")]

            def decided():
                log = server.queue_log()
                return ("the message has been infected virus. (#1.0.4)" in log and
                        sorted(subjects()) == [b"Subject: large", b"Subject: small"])
            wait_for(decided, "the large and the small message delivered, the infected one stopped", 240)
            log = server.queue_log()
            # The small one's first scan ran out of its time; a later one had more.
            self.assertIn("anti-virus program did not finish in %d seconds" % (WAIT + 1), log)
            self.assertEqual(1, log.count("(#1.0.4)"))
            self.assertEqual([], mailbox(server.folder, "alice"))
            # Nothing more arrives: each was delivered once.
            wait_for_empty_queue(server.folder, 120)
            self.assertEqual(sorted(subjects()), [b"Subject: large", b"Subject: small"])
        finally:
            server.cleanup()


if __name__ == "__main__":
    unittest.main()
