"""Mail the virus check could not check is held, never passed: clamscan
that cannot make its temporary folder (it says "LibClamAV Error" and answers
OK), and the server's own disk full while it unpacks an attachment, which
holds the message until there is room again."""
import base64
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import virusforms  # noqa: E402
from virusoutcomes import SIZES, FormServer  # noqa: E402
from dorvex import wait_for  # noqa: E402
from test_contentchecks import mailbox, returned  # noqa: E402

# Retried every second, kept long enough to see the message delivered once
# there is room again.
LONG_KEEP = "<queuekeeptime>600</queuekeeptime>\n<retryinterval>1</retryinterval>\n" + SIZES


class HeldTest(unittest.TestCase):
    def test_scanner_that_cannot_make_its_temporary_folder_passes_nothing(self):
        server = FormServer(scanner_options="--tempdir=%s" % os.path.join(tempfile.gettempdir(), "no-such-folder-82"))
        try:
            subject = "=?utf-8?b?%s?=" % base64.b64encode(b"look: " + virusforms.EICAR).decode()
            server.send(virusforms.attach("plain eicar", "eicar.com", virusforms.EICAR))
            server.send(virusforms.attach("zipped eicar", "eicar.zip",
                                          virusforms.zipped([("eicar.com", virusforms.EICAR)])))
            server.send("Subject: %s\r\n\r\nhello\r\n" % subject)
            # Each goes back to its sender unscanned; the notices quote
            # nothing of a header the scanner could not check either.
            notices = returned(server.folder, "alice", 3)
            self.assertNotIn(virusforms.EICAR, b"".join(notices))
            self.assertEqual(mailbox(server.folder, "carol"), [])
            self.assertIn("the anti-virus program reported an error: LibClamAV Error: Can't create temporary "
                          "directory", server.queue_log())
        finally:
            server.cleanup()

    def test_full_disk_while_unpacking_holds_the_message_until_there_is_room(self):
        server = FormServer(options=LONG_KEEP)
        temp = os.path.join(server.folder.path, "queue", "temp")
        try:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", temp],
                                     capture_output=True, check=False)
            if mounted.returncode != 0:
                self.skipTest("no small file system can be mounted here: " + mounted.stderr.decode().strip())
            try:
                zeros = virusforms.zipped([("zeros.bin", b"\0" * (16 << 20))])
                server.send(virusforms.attach("zeros while full", "zeros.zip", zeros))
                wait_for(lambda: "unable to unpack an attachment for the anti-virus scan: No space left on device"
                         in server.queue_log(), "the full disk logged", 120)
                self.assertIsNone(server.outcome("zeros while full"))
            finally:
                subprocess.run(["umount", temp], check=True)
            self.assertEqual(server.outcomes(["zeros while full"]), {"zeros while full": "delivered"})
        finally:
            server.cleanup()


if __name__ == "__main__":
    unittest.main()
