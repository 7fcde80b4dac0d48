"""A clean stop while the queue's disk is full sends nothing twice. A relayed
message for two recipients of one peer: the disk fills while the peer takes
it for the first, and the second is deferred, so the message stays queued
with a result there is no ordinary room to write. The server is stopped
while the disk is still full and started again on the full disk; once there
is room the second recipient gets the message, and the first has had it
once."""
import glob
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, queued, wait_for, write_mail_domain  # noqa: E402
from smalldisk import peer_that_fills_the_queue  # noqa: E402
from test_delivery import wait_for_empty_queue  # noqa: E402

SENDER = "sam@example.test"
FIRST = "rita@far.test"
SECOND = "otto@far.test"


class FullDiskStopTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["sam"])
        self.disk, self.sink = peer_that_fills_the_queue(self.folder, SECOND)
        self.folder.serve([self.port], output="dorvex.out")

    def tearDown(self):
        self.folder.stop()
        self.sink.stop()
        self.disk.unmount()
        self.folder.cleanup()

    def queue_log(self):
        return self.folder.read("logs/queue.log")

    def test_a_relayed_message_reaches_the_peer_once_across_a_stop_while_the_disk_is_full(self):
        # The queue keeps its room for records from its start-up on.
        wait_for(lambda: len(glob.glob(os.path.join(self.disk.folder, "status", ".reserve.[0-9]"))) == 8,
                 "the room kept in reserve")
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.sendmail(SENDER, [FIRST, SECOND], "Subject: twice?\r\n\r\nhello\r\n")
        wait_for(lambda: os.path.exists(os.path.join(self.sink.folder, "filled")), "the full disk")
        wait_for(lambda: "end message[" in self.queue_log(), "the end of the pass")
        # The peer's answer went into room claimed before the message went:
        # the room kept in reserve is whole.
        self.assertNotIn("written in the room kept in reserve", self.queue_log())
        self.assertEqual(8, len(glob.glob(os.path.join(self.disk.folder, "status", ".reserve.[0-9]"))))
        self.assertEqual([FIRST], [m[1] for m in self.sink.messages()])
        self.assertEqual(1, len(queued(self.folder)), "kept for the deferred recipient")

        # Full at the stop, whatever room the records gave back meanwhile.
        self.disk.fill()
        self.folder.stop()
        self.assertEqual(0, self.folder.process.returncode)
        self.folder.serve([self.port], output="dorvex.out")
        self.disk.free()
        # The scan takes the message once it is older than the scan interval.
        wait_for_empty_queue(self.folder, timeout=120)
        self.assertEqual([FIRST, SECOND], [m[1] for m in self.sink.messages()])


if __name__ == "__main__":
    unittest.main()
