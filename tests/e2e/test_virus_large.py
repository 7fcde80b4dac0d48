"""A message larger than clamscan's file limit whose parts are each within
it (two 40 MB attachments, 110 MB as sent) is scanned and delivered, and
stopped when one part ends in the test virus."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import virusforms  # noqa: E402
from virusoutcomes import FormServer  # noqa: E402


class LargeMessageTest(unittest.TestCase):
    def test_two_40_mb_parts_are_scanned_and_delivered(self):
        server = FormServer(scanmaxsize=0)
        try:
            video = os.urandom(40 << 20)
            log = os.urandom(40 << 20)
            clean = virusforms.message("two large parts", [
                ("video/mp4; name=\"talk.mp4\"", video), ("application/octet-stream; name=\"app.log\"", log)])
            infected = virusforms.message("two large parts infected", [
                ("video/mp4; name=\"talk.mp4\"", video),
                ("application/octet-stream; name=\"app.log\"", log + virusforms.EICAR)])
            # Past clamscan's file limit of 100 MB as a whole (110 MB as sent).
            self.assertGreater(len(clean), 100 << 20)
            start = time.monotonic()
            server.send(clean)
            server.send(infected)
            outcomes = server.outcomes(["two large parts", "two large parts infected"], timeout=300)
            self.assertLess(time.monotonic() - start, 300)
            self.assertEqual(outcomes, {"two large parts": "delivered", "two large parts infected": "virus"})
            log = server.queue_log()
            self.assertNotIn("stopped at its limits", log)
            self.assertNotIn("could not be scanned", log)
        finally:
            server.cleanup()


if __name__ == "__main__":
    unittest.main()
