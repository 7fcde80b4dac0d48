"""Quota usage after an unclean stop: the usage line a delivery appends is not
synced, so a kill or a power cut may keep the message and lose the line. A
start after a stop that was not clean counts every mailbox again, so a
message over the quota is refused; a start after a clean stop trusts the
file."""
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402

QUOTA = 10000
BODY = "x" * 76 + "\r\n"
# About 4,100 bytes stored: two fit the quota, a third does not.
MESSAGE = "Subject: %%s\r\n\r\n%s" % (BODY * 52)
RECOUNT_LINE = "did not stop cleanly"


class UncleanStopTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["alice", "postmaster"])
        self.folder.change_element("userauth.cfg", "database/user/item",
                                   lambda inner: inner + "<mailquota>%d</mailquota>\n" % QUOTA)
        self.usage = os.path.join(self.folder.path, "store", "alice", "mailsize.dat")

    def tearDown(self):
        self.folder.cleanup()

    def start(self):
        self.folder.start()
        self.folder.wait_for_port(self.port)

    def send(self, subject):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.ehlo("client.test")
            self.assertEqual(client.sendmail("postmaster@example.test", ["alice@example.test"],
                                             MESSAGE % subject), {})
        wait_for_empty_queue(self.folder)

    def usage_lines(self):
        with open(self.usage, "rb") as f:
            return f.read().splitlines()

    def deliver_two(self):
        self.start()
        self.send("one")
        self.send("two")
        wait_for(lambda: len(self.usage_lines()) == 3, "two usage lines")
        return self.usage_lines()

    def test_a_kill_that_lost_a_usage_line_is_counted_again_at_start(self):
        lines = self.deliver_two()
        self.folder.kill()
        with open(self.usage, "wb") as f:
            f.write(b"\r\n".join(lines[:2]) + b"\r\n")

        self.start()
        # The count runs beside the open ports.
        wait_for(lambda: "Counted the usage of" in self.folder.read("logs/system.log"), "the usage recount")
        self.assertIn(RECOUNT_LINE, self.folder.read("logs/system.log"))
        header, total = self.usage_lines()
        self.assertEqual(header, lines[0])  # the limits stay
        self.assertEqual(int(total.split()[1]), 2)
        self.send("three")
        self.assertEqual(len(mailbox_files(self.folder, "alice")), 2)
        self.assertIn("over the allowed quota", self.folder.read("logs/queue.log"))

    def test_a_clean_stop_is_trusted(self):
        lines = self.deliver_two()
        self.folder.stop()
        self.assertEqual(self.folder.process.returncode, 0)
        self.start()
        self.assertNotIn(RECOUNT_LINE, self.folder.read("logs/system.log"))
        self.assertEqual(self.usage_lines(), lines)


if __name__ == "__main__":
    unittest.main()
