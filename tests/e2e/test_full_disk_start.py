"""A program folder that has run before, on a disk with no room at all (no
block, no inode; its lock folder inside it), starts by scripts/run-server.sh
and by ./Dorvex /alone: logins work, POP3 lists and reads the mail there,
IMAP reads it, and new mail is refused for the time being with 451.

run-server.sh installs a program only when no server runs in the folder, by
a new file renamed over the old one: a second run beside a running server on
a nearly full disk says that a server runs and leaves the folder's Dorvex
byte for byte; without room for a new program the one there is started.
A start after a crash on the full disk serves the mail alike."""
import glob
import hashlib
import imaplib
import os
import poplib
import shutil
import smtplib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import BIN_DIR, ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from smalldisk import SmallDisk  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(__file__), "../../scripts/run-server.sh")
MAIL = "Subject: kept\r\n\r\nthe mail that was there\r\n"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FullDiskStartTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)
        self.ports = {name: free_port() for name in ("admin", "smtp", "pop3", "imap4")}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, ["bob"])
        # What the script is given lies outside the folder: another build of the program.
        self.outside = tempfile.mkdtemp(prefix="dorvex-e2e-build-")
        self.addCleanup(shutil.rmtree, self.outside, True)
        self.newer = os.path.join(self.outside, "Dorvex")
        shutil.copy2(os.path.join(BIN_DIR, "Dorvex"), self.newer)
        with open(self.newer, "ab") as f:
            f.write(b"another build")
        self.console = os.path.join(self.outside, "console")

        # The folder runs once and takes bob's mail, which IMAP has seen.
        self.folder.serve(self.ports.values())
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.sendmail("sam@far.test", ["bob@example.test"], MAIL)
        inbox = os.path.join(self.folder.path, "store", "bob", "INBOX")
        wait_for(lambda: os.path.isdir(inbox) and os.listdir(inbox), "bob's mail")
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        imap.login("bob", "secret")
        self.assertEqual([b"1"], imap.select("INBOX")[1])
        imap.logout()
        self.folder.stop()

        used = int(subprocess.run(["du", "-sm", self.folder.path], capture_output=True, text=True,
                                  check=True).stdout.split()[0])
        # Room for a second program beside the first, once the disk is freed.
        program = os.path.getsize(os.path.join(self.folder.path, "Dorvex")) >> 20
        self.disk = SmallDisk(self.folder.path, size="%dm" % (used + program + 32), inodes=20000)
        self.addCleanup(self.disk.unmount)
        self.addCleanup(self.folder.stop)
        self.program = os.path.join(self.folder.path, "Dorvex")

    def start(self, how):
        """Starts the server by the script (with the other build) or by itself;
        stdout and stderr go to a file outside the folder."""
        command = ["bash", SCRIPT, self.newer, self.folder.path] if how == "run-server.sh" else \
            [self.folder.exe, "/alone"]
        with open(self.console, "wb") as out:
            self.folder.process = subprocess.Popen(command, cwd=self.folder.path, env=self.folder.env,
                                                   stdout=out, stderr=subprocess.STDOUT)
        for port in self.ports.values():
            self.folder.wait_for_port(port, timeout=120)

    def run_script(self):
        return subprocess.run(["bash", SCRIPT, self.newer, self.folder.path], env=self.folder.env,
                              capture_output=True, text=True, timeout=120)

    def read_console(self):
        with open(self.console, errors="replace") as f:
            return f.read()

    def assert_mail_served(self):
        pop3 = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=60)
        pop3.user("bob")
        pop3.pass_("secret")
        self.assertEqual(1, len(pop3.list()[1]))
        self.assertIn(b"the mail that was there", b"\r\n".join(pop3.retr(1)[1]))
        pop3.quit()
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        imap.login("bob", "secret")
        self.assertEqual([b"1"], imap.select("INBOX")[1])
        typ, data = imap.fetch("1", "(BODY.PEEK[])")
        self.assertEqual("OK", typ)
        self.assertIn(b"the mail that was there", data[0][1])
        imap.logout()

    def test_a_folder_that_has_run_starts_on_a_full_disk(self):
        self.disk.fill()
        self.disk.fill_inodes()
        before = digest(self.program)
        consoles = {}
        # The second run ends as in a crash: its next start counts the usage again on the full disk.
        for how, end in (("run-server.sh", "stop"), ("./Dorvex /alone", "kill"), ("./Dorvex /alone", "stop")):
            with self.subTest(start=how, after=end):
                self.start(how)
                self.assert_mail_served()
                with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
                    with self.assertRaises(smtplib.SMTPDataError) as refused:
                        client.sendmail("sam@far.test", ["bob@example.test"], MAIL)
                self.assertEqual(451, refused.exception.smtp_code)
                if end == "kill":
                    self.folder.kill()
                    continue
                self.folder.stop()
                consoles[how] = self.read_console()
                self.assertEqual(0, self.folder.process.returncode, consoles[how])
        self.assertEqual(before, digest(self.program), "the program in the folder is whole")
        self.assertIn("the one in the folder is used", consoles["run-server.sh"])

    def test_a_second_run_leaves_the_running_program_whole(self):
        before = digest(self.program)
        self.start("./Dorvex /alone")
        pid = self.folder.process.pid
        # Room for a part of a program only.
        self.disk.fill()
        size = os.path.getsize(self.disk.filler)
        os.truncate(self.disk.filler, size - 24 * 1024 * 1024)
        second = self.run_script()
        self.assertNotEqual(0, second.returncode)
        self.assertIn("a server is already running (PID %d) in the program folder" % pid, second.stderr)
        self.assertEqual(before, digest(self.program))
        self.assertEqual([], glob.glob(os.path.join(self.folder.path, ".Dorvex*")))
        self.assert_mail_served()
        self.folder.stop()

        # No server runs, and there is no room for the new program: the one there starts.
        self.start("run-server.sh")
        self.assertEqual(before, digest(self.program))
        self.assertEqual([], glob.glob(os.path.join(self.folder.path, ".Dorvex*")))
        self.assert_mail_served()
        self.folder.stop()
        self.assertIn("the one in the folder is used", self.read_console())

        # With room the new program takes the old one's place.
        self.disk.free()
        self.start("run-server.sh")
        self.assertEqual(digest(self.newer), digest(self.program))
        self.assert_mail_served()


if __name__ == "__main__":
    unittest.main()
