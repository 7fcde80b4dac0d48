"""Usage that cannot be given back on a full disk: a delivery reserves its
room in the mailbox's usage file (the line fits the file's last block), then
cannot store the message and cannot append the line that gives the room
back. The usage equals the folder again once there is room, in the running
server and, after a stop while the disk is still full, at the next start."""
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from smalldisk import SmallDisk  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402
from test_quota_usage import file_usage, folder_usage  # noqa: E402

BLOCK = 4096


def zero_lines(length):
    """Usage lines of nothing ("000 0"), length bytes in all (0 or at least 5)."""
    lines = []
    while length:
        size = min(length, 100) if length - min(length, 100) not in range(1, 5) else length - 5
        lines.append("0" * (size - 4) + " 0\r\n")
        length -= size
    return "".join(lines)


class FullDiskUsageTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["alice"])
        self.folder.set_children("system.cfg", "database/smtpoption/option", "<retryinterval>1</retryinterval>\n")
        self.disk = SmallDisk(os.path.join(self.folder.path, "store"))
        self.mailbox = os.path.join(self.folder.path, "store", "alice")
        self.usage = os.path.join(self.mailbox, "mailsize.dat")

    def tearDown(self):
        self.folder.stop()
        self.disk.unmount()
        self.folder.cleanup()

    def start(self):
        self.folder.serve([self.port], output="dorvex.out")

    def send(self, subject):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.sendmail("sam@far.test", ["alice@example.test"], "Subject: %s\r\n\r\n%s\r\n" % (subject, "x" * 3000))

    def fill_after_next_reservation(self, line):
        """Pads the usage file so that the next reservation line ends its last
        block, then fills the disk: the line fits, its give-back does not."""
        with open(self.usage, "rb") as f:
            length = len(f.read())
        pad = (-(length + len(line))) % BLOCK
        with open(self.usage, "ab") as f:
            f.write(zero_lines(pad + BLOCK if 0 < pad < 5 else pad).encode())
        self.disk.fill()

    def deferrals(self):
        return self.folder.read("logs/queue.log").count("delivery deferral: create message file error!")

    def test_usage_equals_the_folder_once_there_is_room(self):
        self.start()
        self.send("message 1")
        wait_for(lambda: len(mailbox_files(self.folder, "alice")) == 1, "the first message")
        wait_for_empty_queue(self.folder)
        # Messages of one size reserve the same line.
        with open(self.usage, "rb") as f:
            line = f.read().splitlines(keepends=True)[-1]
        one = folder_usage(self.mailbox, False)

        # In the running server: given back when there is room again.
        self.fill_after_next_reservation(line)
        self.send("message 2")
        wait_for(lambda: self.deferrals() == 1, "the delivery that cannot be stored")
        self.assertEqual(folder_usage(self.mailbox, False), one)
        self.assertEqual(file_usage(self.usage), (2 * one[0], 2), "the give-back was written")
        self.disk.free()
        wait_for_empty_queue(self.folder, timeout=120)
        self.assertEqual(file_usage(self.usage), folder_usage(self.mailbox, False))
        self.assertEqual(len(mailbox_files(self.folder, "alice")), 2)

        # Stopped while the give-back is still owed: the next start counts again.
        self.fill_after_next_reservation(line)
        self.send("message 3")
        wait_for(lambda: self.deferrals() == 2, "the delivery that cannot be stored")
        self.folder.stop()
        self.disk.free()
        self.start()
        wait_for_empty_queue(self.folder, timeout=120)
        self.assertIn("the usage of every mailbox is counted again", self.folder.read("logs/system.log"))
        self.assertEqual(file_usage(self.usage), folder_usage(self.mailbox, False))
        self.assertEqual(len(mailbox_files(self.folder, "alice")), 3)


if __name__ == "__main__":
    unittest.main()
