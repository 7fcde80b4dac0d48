"""IMAP uploads are held to the account's quota from its first message, as
deliveries are: APPEND and COPY into a new account stop at its size or count
limit before it ever had mail (what a migration by IMAP does), refuse with
OVERQUOTA, and follow the administrator's change of the limits at once.
An IMAP or POP3 login on a disk without room for a new mailbox's folders is
a temporary failure, told as such; a mailbox folder that cannot be made for
another reason is still a defective one."""
import imaplib
import os
import poplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, root_admin, wait_for, write_admin_users, \
    write_mail_domain  # noqa: E402
from smalldisk import SmallDisk  # noqa: E402
from test_quota_usage import file_usage, folder_usage, message  # noqa: E402

SIZE = 400 * 1024
# user: (mailquota, mailtotallimit), each account new and empty.
LIMITS = {
    "sizeappend": (3000000, 0),
    "countappend": (0, 5),
    "sizecopy": (3000000, 0),
    "countcopy": (0, 5),
}


def set_limits(folder, limits):
    def change(inner):
        for user, (size, count) in limits.items():
            inner = inner.replace("<name>%s</name>" % user, "<name>%s</name>\r\n<mailquota>%d</mailquota>\r\n"
                                  "<mailtotallimit>%d</mailtotallimit>" % (user, size, count))
        return inner
    folder.change_element("userauth.cfg", "database/user", change)


class ImapQuotaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, list(LIMITS))
        write_admin_users(cls.folder)
        set_limits(cls.folder, LIMITS)
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def login(self, user):
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
        self.addCleanup(imap.logout)
        imap.login(user, "secret")
        return imap

    def mailbox(self, user):
        return os.path.join(self.folder.path, "store", user)

    def fill_up(self, user, upload):
        """Uploads one message at a time until one is refused: the refusal, and
        the mailbox's (bytes, messages) then."""
        size_limit, count_limit = LIMITS[user]
        for _ in range(max(size_limit // SIZE, count_limit) + 3):
            typ, data = upload()
            if typ != "OK":
                break
        stored = folder_usage(self.mailbox(user), False)
        self.assertEqual(file_usage(os.path.join(self.mailbox(user), "mailsize.dat")), stored)
        # Stopped at the limit, not before it: one more message would pass it.
        one = stored[0] // stored[1]
        if size_limit:
            self.assertLessEqual(stored[0], size_limit, user)
            self.assertGreater(stored[0] + one, size_limit, user)
        if count_limit:
            self.assertEqual(stored[1], count_limit, user)
        return (typ, data), stored

    def test_uploads_stop_at_a_new_accounts_limits(self):
        for user, command, refusal in (("sizeappend", "APPEND", b"[OVERQUOTA] Error in Quota."),
                                       ("countappend", "APPEND", b"[OVERQUOTA] Error in Quota."),
                                       ("sizecopy", "COPY", b"[OVERQUOTA] error in quota."),
                                       ("countcopy", "COPY", b"[OVERQUOTA] error in quota.")):
            with self.subTest(user=user):
                imap = self.login(user)
                text = message("upload", SIZE).encode()

                def append():
                    return imap.append("INBOX", None, None, text)
                upload = append
                if command == "COPY":
                    self.assertEqual(append()[0], "OK")
                    imap.select("INBOX")

                    def copy():
                        return imap.copy("1", "Trash")
                    upload = copy
                answer, stored = self.fill_up(user, upload)
                self.assertEqual(answer, ("NO", [refusal]))

                # The administrator lifts the limits: the next upload is taken at once.
                admin = root_admin(self.ports["admin"])
                self.assertEqual(admin.result("1041112", name=user, domain="", mailquota=0, mailtotallimit=0),
                                 "success")
                self.assertEqual(upload()[0], "OK")
                self.assertEqual(folder_usage(self.mailbox(user), False)[1], stored[1] + 1)


class FullDiskLoginTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.ports = {name: free_port() for name in ("admin", "imap4", "pop3")}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, ["bob", "carol", "dave", "erin", "fred"])
        set_limits(self.folder, {"dave": (0, 5)})
        self.store = os.path.join(self.folder.path, "store")
        self.disk = SmallDisk(self.store, inodes=1000)
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(self.disk.unmount)
        self.addCleanup(self.folder.stop)
        self.folder.serve([self.ports["imap4"], self.ports["pop3"]])

    def login(self, user):
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
        try:
            imap.login(user, "secret")
        except imaplib.IMAP4.error as e:
            imap.shutdown()
            return e.args[0]
        imap.logout()
        return b"OK"

    def pop3_login(self, user):
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=120)
        try:
            pop.user(user)
            pop.pass_("secret")
        except poplib.error_proto as e:
            pop.close()
            return e.args[0]
        pop.quit()
        return b"OK"

    def test_no_room_for_a_new_mailbox_is_a_temporary_failure(self):
        # carol's and fred's folders cannot be made for good: a file holds each name.
        for user in ("carol", "fred"):
            with open(os.path.join(self.store, user), "w") as f:
                f.write("not a folder")
        self.disk.fill()
        self.disk.fill_inodes()
        no_room = "the mailbox folder cannot be made, the disk is full (No space left on device). Directory: "
        defective = "this user has a defective Maildir. Directory: "
        for login, log, user, reply, logged in (
                (self.login, "imap.log", "bob", b"[UNAVAILABLE] The mailbox cannot be made now, try again later",
                 no_room),
                (self.login, "imap.log", "carol", b"this user has a defective Maildir", defective),
                (self.pop3_login, "pop3.log", "erin",
                 b"-ERR [SYS/TEMP] The mailbox cannot be made now, try again later", no_room),
                (self.pop3_login, "pop3.log", "fred", b"-ERR this user has a defective Maildir", defective)):
            with self.subTest(user=user):
                self.assertEqual(login(user), reply)
                line = logged + os.path.join(self.store, user)
                wait_for(lambda: line in self.folder.read("logs/" + log), "the log line")

        # With room again bob's and erin's mailboxes are made at their next logins.
        self.disk.free()
        self.assertEqual(self.login("bob"), b"OK")
        self.assertEqual(self.pop3_login("erin"), b"OK")
        for user in ("bob", "erin"):
            self.assertTrue(os.path.isdir(os.path.join(self.store, user, "INBOX")))

    def test_an_append_on_a_full_disk_is_refused_in_the_disks_words(self):
        # A mailbox with a message-count limit, made while there was room.
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
        self.addCleanup(imap.logout)
        imap.login("dave", "secret")
        self.disk.fill()
        self.disk.fill_inodes()
        answer = imap.append("INBOX", None, None, message("full", 1000).encode())
        self.assertEqual(("NO", [b"[UNAVAILABLE] No space left on device"]), answer)
        wait_for(lambda: "the usage file cannot be read or written (No space left on device)"
                 in self.folder.read("logs/imap.log"), "the log line")
        self.disk.free()
        self.assertEqual("OK", imap.append("INBOX", None, None, message("room", 1000).encode())[0])


if __name__ == "__main__":
    unittest.main()
