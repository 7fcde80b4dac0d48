"""Mail deferred only for want of room goes on once there is room, not after
the whole retry interval: a local message deferred while the store's disk is
full is in its mailbox within 90 seconds of room being made (the queue looks
every 27 seconds), with the installed retry interval, and only once. On
tmpfs, and on a real ext4 filled by root (the server runs as root): ext4
reports free clusters there that no file data may use, with the store on a
disk of its own and with the queue on that disk too."""
import os
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from smalldisk import Ext4Disk, SmallDisk  # noqa: E402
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

    def mount(self, disk):
        self.disk = disk
        self.addCleanup(self.disk.unmount)
        self.addCleanup(self.folder.stop)

    def send(self, subject, size=3000):
        """A message of about size bytes, in lines of 78."""
        body = ("x" * 76 + "\r\n") * (size // 78 + 1)
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.sendmail("sam@example.test", ["alice@example.test"], "Subject: %s\r\n\r\n%s" % (subject, body))

    def deferrals(self):
        return self.folder.read("logs/queue.log").count(DEFERRAL)

    def send_to_full_disk(self, subject, size):
        """Sends the message to the disk made full, which defers it for want
        of room: it is stored, once, within 90 seconds of room being made."""
        stored = len(mailbox_files(self.folder, "alice"))
        deferrals = self.deferrals()
        self.send(subject, size)
        wait_for(lambda: self.deferrals() > deferrals, "the deferral for want of room")
        # While the disk stays full nothing is stored.
        self.assertEqual(stored, len(mailbox_files(self.folder, "alice")))
        self.disk.free()
        made = time.time()
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == stored + 1, "the deferred message",
                 timeout=90)
        self.assertLess(time.time() - made, 90)
        # Once: nothing more arrives at the following looks.
        wait_for(lambda: not os.listdir(os.path.join(self.folder.path, "queue", "msg")), "an empty queue", 60)
        self.assertEqual(stored + 1, len(mailbox_files(self.folder, "alice")))

    def store_full(self, disk, sizes):
        self.mount(disk)
        self.folder.serve([self.port], output="dorvex.out")
        self.send("first")
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == 1, "the first message")
        for size in sizes:
            self.disk.fill()
            self.send_to_full_disk("%d bytes" % size, size)

    def test_a_deferral_for_want_of_room_goes_on_once_there_is_room(self):
        self.store_full(SmallDisk(os.path.join(self.folder.path, "store")), [3000])

    def test_on_ext4_filled_by_root_with_the_store_on_its_own_disk(self):
        self.store_full(Ext4Disk([os.path.join(self.folder.path, "store")]), [3000, 200000])

    def test_on_ext4_filled_by_root_with_the_queue_on_the_full_disk_too(self):
        self.mount(Ext4Disk([os.path.join(self.folder.path, name) for name in ("queue", "store")]))
        self.folder.serve([self.port], output="dorvex.out")
        self.send("first")
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == 1, "the first message")
        # Room for the queue to take the message, not for the store to
        # take it as well.
        size = 300000
        self.disk.fill()
        self.disk.leave_room(size * 3 // 2)
        self.send_to_full_disk("second", size)


if __name__ == "__main__":
    unittest.main()
