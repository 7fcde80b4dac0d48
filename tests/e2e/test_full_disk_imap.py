"""IMAP writes on a full disk by an account that has mail: APPEND, COPY and
CREATE answer "NO [UNAVAILABLE]" in the disk's words whichever of their
writes fails first (the message file, the folder's UIDs, the folder itself),
and imap.log names the cause; a refusal for any other reason stays a plain
NO. Once there is room the same commands succeed."""
import imaplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for, write_mail_domain  # noqa: E402
from smalldisk import SmallDisk  # noqa: E402
from test_quota_usage import message  # noqa: E402

FULL = b"[UNAVAILABLE] No space left on device"


class FullDiskImapTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.ports = {name: free_port() for name in ("admin", "imap4")}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, ["bob"])
        self.store = os.path.join(self.folder.path, "store")
        self.disk = SmallDisk(self.store, inodes=2000)
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(self.disk.unmount)
        self.addCleanup(self.folder.stop)
        self.folder.serve([self.ports["imap4"]])
        self.imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
        self.addCleanup(self.imap.logout)
        self.imap.login("bob", "secret")
        # The account has mail, and with it a usage file with room for a line.
        self.assertEqual("OK", self.append(1000)[0])
        self.assertEqual("OK", self.imap.select("INBOX")[0])

    def append(self, size, folder="INBOX"):
        return self.imap.append(folder, None, None, message("append", size).encode())

    def logged(self, text):
        wait_for(lambda: text in self.folder.read("logs/imap.log"), "the log line " + text)

    def test_a_full_disk_is_told_as_such_whichever_write_fails(self):
        # A plain refusal stays one: a file holds the place of a new folder's parent.
        with open(os.path.join(self.store, "bob", "Plain"), "w") as f:
            f.write("no folder")
        self.assertEqual(("NO", [b"Create folder failure."]), self.imap.create("Plain/Sub"))

        # No block left: the message data, the folder's UID record.
        self.disk.fill()
        for what, command, write in (
                ("APPEND 1 KB", lambda: self.append(1000), "APPEND to INBOX: the message file cannot be written"),
                ("APPEND 200 KB", lambda: self.append(200 * 1024),
                 "APPEND to INBOX: the message file cannot be written"),
                ("COPY", lambda: self.imap.copy("1", "Trash"), "COPY to Trash: the folder's UIDs cannot be recorded")):
            with self.subTest(what=what, blocks=True):
                self.assertEqual(("NO", [FULL]), command())
                self.logged("bob " + write + " (No space left on device)")
        # No inode left either: the message file, the copy, the new folder.
        self.disk.fill_inodes()
        for what, command, write in (
                ("APPEND", lambda: self.append(1000), "APPEND to INBOX: the message file cannot be made"),
                ("COPY", lambda: self.imap.copy("1", "Trash"), "COPY to Trash: the copies cannot be written"),
                ("CREATE", lambda: self.imap.create("Projects"), "CREATE Projects: the folder cannot be made")):
            with self.subTest(what=what, inodes=True):
                self.assertEqual(("NO", [FULL]), command())
                self.logged("bob " + write + " (No space left on device)")
        self.assertEqual(("NO", [b"Create folder failure."]), self.imap.create("Plain/Sub"))

        # Nothing half-made is left, and with room again each one works.
        self.disk.free()
        self.assertEqual([b"1"], self.imap.select("INBOX")[1])
        self.assertEqual("OK", self.imap.create("Projects")[0])
        self.assertEqual("OK", self.append(200 * 1024, "Projects")[0])
        self.assertEqual("OK", self.imap.copy("1", "Trash")[0])
        self.assertEqual([b"1"], self.imap.select("Trash")[1])
        self.assertEqual([b"1"], self.imap.select("Projects")[1])


if __name__ == "__main__":
    unittest.main()
