"""The virus check switched on through the admin service holds for the next
message, not only from the next queue scan: a message with the test virus
sent right after the save's reply is stopped, a clean one is scanned and
delivered."""
import email
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, root_admin, wait_for, write_admin_users, write_mail_domain  # noqa: E402
from test_admintables import SCANNER, antivirus  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402
from virusforms import EICAR, attach  # noqa: E402


class VirusSwitchTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.ports = {"admin": free_port(), "smtp": free_port()}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, ["ann"])
        write_admin_users(self.folder)
        self.folder.write("scanner.py", SCANNER)
        self.folder.serve(self.ports.values(), output="dorvex.out")

    def tearDown(self):
        self.folder.cleanup()

    def subjects(self, user):
        found = []
        for path in mailbox_files(self.folder, user):
            with open(path, "rb") as f:
                found.append(email.message_from_bytes(f.read())["Subject"])
        return found

    def test_a_message_sent_right_after_the_switch_is_scanned(self):
        admin = root_admin(self.ports["admin"])
        self.assertEqual("success", admin.result("12514", ("antivirussetup", antivirus(self.folder, "FOUND"))))
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.sendmail("sam@example.test", ["ann@example.test"], attach("infected", "eicar.com", EICAR))
            client.sendmail("sam@example.test", ["ann@example.test"], attach("clean", "notes.txt", b"notes"))
        wait_for(lambda: "the message has been infected virus" in self.folder.read("logs/queue.log"),
                 "the virus found")
        wait_for(lambda: "clean" in self.subjects("ann"), "the clean message")
        wait_for_empty_queue(self.folder)
        self.assertEqual(["clean"], [s for s in self.subjects("ann") if s in ("infected", "clean")])

if __name__ == "__main__":
    unittest.main()
