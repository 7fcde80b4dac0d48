"""Mail deferred only for want of room goes on once there is room, not after
the whole retry interval: a local message deferred while the store's disk is
full is in its mailbox within 90 seconds of room being made (the queue looks
every 27 seconds), with the installed retry interval, and only once."""
import os
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from smalldisk import SmallDisk  # noqa: E402
from test_delivery import mailbox_files  # noqa: E402

DEFERRAL = "delivery deferral: create message file error!"


class FullDiskRetryTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["alice"])
        # The installed retry interval: ten minutes.
        self.assertIn("<retryinterval>600</retryinterval>", self.folder.read("system.cfg"))
        self.disk = SmallDisk(os.path.join(self.folder.path, "store"))
        self.addCleanup(self.disk.unmount)
        self.addCleanup(self.folder.stop)

    def send(self, subject, recipients):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.sendmail("sam@example.test", recipients, "Subject: %s\r\n\r\n%s\r\n" % (subject, "x" * 3000))

    def deferrals(self):
        return self.folder.read("logs/queue.log").count(DEFERRAL)

    def test_a_deferral_for_want_of_room_goes_on_once_there_is_room(self):
        self.folder.serve([self.port], output="dorvex.out")
        self.send("first", ["alice@example.test"])
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == 1, "the first message")

        self.disk.fill()
        self.send("second", ["alice@example.test"])
        wait_for(lambda: self.deferrals() == 1, "the deferral for want of room")
        # While the disk stays full nothing is stored.
        self.assertEqual(1, len(mailbox_files(self.folder, "alice")))
        self.disk.free()
        made = time.time()
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == 2, "the deferred message", timeout=90)
        self.assertLess(time.time() - made, 90)
        self.assertEqual(2, len(mailbox_files(self.folder, "alice")))


if __name__ == "__main__":
    unittest.main()
