"""Collection from outside POP3 mailboxes that is cut off by a crash, and the
content checks of collected mail, against the real Dorvex and outside
servers of the test (pop3fake.py).

A run is killed with SIGKILL by the outside server when it receives a chosen
command (a RETR in the middle, a DELE, the QUIT), Dorvex is started again
and a later run finishes the work: every message is stored exactly once, in
every mode (system and user accounts, copies kept outside or not). Turning
"leave on server" off fetches nothing again. Mail collected for a user meets
the virus scan (clamscan with a signature made here) and the user's filter
rules."""
import base64
import glob
import hashlib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, item_markup, queued, wait_for, write_mail_domain  # noqa: E402
from test_pop3collect import Outside, message  # noqa: E402

EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
EMPTY_SCHEDULER = "<database>\n<scheduler>\n</scheduler>\n</database>\n"


class CollectionFolder:
    """What the collection tests share: a program folder with four users and
    an empty scheduler, runs of the collection tasks and the stored mail."""

    @classmethod
    def make_folder(cls):
        cls.folder = folder = ProgramFolder()
        cls.root = os.path.join(folder.path, "outside")
        folder.env["DORVEX_SCHEDULER_TICK_MS"] = "200"
        cls.pop3_port = free_port()
        folder.write_service_cfg({"admin": free_port(), "pop3": cls.pop3_port})
        write_mail_domain(folder, ["ann", "bob", "cid", "dee"])
        for user in ("ann", "bob", "cid", "dee"):
            folder.write("store/%s/mailsize.dat" % user, "0S 0C\r\n")
        folder.set_tables("scheduler.cfg", EMPTY_SCHEDULER)
        cls.outside = []
        cls.runs = 0

    @classmethod
    def start_server(cls):
        cls.folder.start(output="dorvex.out")
        cls.folder.wait_for_port(cls.pop3_port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        for outside in cls.outside:
            outside.fake.stop()

    def start_outside(self, user, messages):
        outside = Outside(self.root, user, "secret", messages)
        self.outside.append(outside)
        return outside

    def log(self):
        return self.folder.read("logs/system.log")

    def add_task(self, action):
        type(self).runs += 1
        name = "run-%d" % self.runs
        item = item_markup(name=name, type=0, action=action, actiontime=int(time.time()) - 1, enable=1)
        self.folder.change_locked("scheduler.cfg", lambda text: text.replace("</scheduler>", item + "</scheduler>"))
        return name

    @staticmethod
    def finish_line(action, name):
        kind = "system pop3 mail" if action == 1 else "user's pop3"
        return "It is finish that receiving %s. scheduler: %s" % (kind, name)

    def run_task(self, action):
        name = self.add_task(action)
        finish = self.finish_line(action, name)
        wait_for(lambda: finish in self.log(), "the run " + name, 180)
        log = self.log()
        start = finish.replace("It is finish", "It is starting")
        return log[log.index(start):log.index(finish)]

    def restart_after_kill(self):
        """Dorvex started again; the killed run's item is not run again by itself."""
        self.folder.write_locked("scheduler.cfg", EMPTY_SCHEDULER)
        self.start_server()

    def stored(self, user, folder="INBOX"):
        texts = []
        for path in glob.glob(os.path.join(self.folder.path, "store", user, folder, "*")):
            if not os.path.basename(path).startswith("."):
                with open(path, "rb") as f:
                    texts.append(f.read())
        return texts

    def nothing_new_queued(self):
        """No queued message waits for its first delivery. (A killed server may
        leave the record of a finished delivery, settled by a later pass.)"""
        status = os.path.join(self.folder.path, "queue", "status")
        for name in queued(self.folder):
            try:
                with open(os.path.join(status, name), "rb") as f:
                    if b"<flag>0</flag>" in f.read():
                        return False
            except FileNotFoundError:
                pass
        return True

    def check_each_once(self, user, tag, count):
        subjects = [b"Subject: %s %d\r\n" % (tag.encode(), n) for n in range(count)]
        wait_for(lambda: all(any(s in m for m in self.stored(user)) for s in subjects) and self.nothing_new_queued(),
                 "every message of %s" % tag, 180)
        for s in subjects:
            self.assertEqual(sum(s in m for m in self.stored(user)), 1, s)

    def system_account(self, user):
        def write(outside, savecopy):
            self.folder.write_locked("gateway.cfg", "<database>\n<pop3mail>\n%s</pop3mail>\n<etrn/>\n</database>\n"
                                     % item_markup(username=outside.folder.split("/")[-1], password="secret",
                                                   host="127.0.0.1", port=outside.port, enable=1, savecopy=savecopy,
                                                   deliverytype=0, deliveryaddr="%s@example.test" % user))
        return write

    def user_account(self, user):
        def write(outside, savecopy):
            self.folder.write_locked("store/%s/userinfo.dat" % user, "<database>\n<pop3mail>\n%s</pop3mail>\n"
                                     "</database>\n" % item_markup(
                                         username=outside.folder.split("/")[-1], password="secret",
                                         host="127.0.0.1", port=outside.port, enable=1, savecopy=savecopy,
                                         usessl=0, mailfolder="", lasterror=0))
        return write


class CollectionCrashTest(CollectionFolder, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.make_folder()
        folder = cls.folder
        digest = hashlib.md5(EICAR.encode()).hexdigest()
        folder.write("eicar.hdb", "%s:%d:Test.EICAR.Made\n" % (digest, len(EICAR)))
        system = folder.read("system.cfg").replace("</database>", (
            "<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>60</waittimeout>\n"
            "<exepath>/usr/bin/clamscan</exepath>\n<commandline>--no-summary -r -d %s %%TEMPDIR%%</commandline>\n"
            "<found>FOUND</found>\n<antivirusnotify>0</antivirusnotify>\n</antivirussetup>\n</database>")
            % os.path.join(folder.path, "eicar.hdb"))
        folder.merge("system.cfg", system)
        cls.start_server()

    def crash_at(self, outside, action, command):
        """A run that the outside server kills at command; Dorvex started again."""
        outside.set_faults({"kill": {"command": command, "pid": self.folder.process.pid}})
        self.add_task(action)
        self.folder.process.wait(timeout=180)
        outside.set_faults({})
        self.restart_after_kill()

    def crash_and_resume(self, action, savecopy, user, tag, points, write_account):
        count = 8
        outside = self.start_outside(tag, [("%s%02d" % (tag, n), message("x@outside.test", "%s %d" % (tag, n)))
                                           for n in range(count)])
        write_account(outside, savecopy)
        for point in points:
            self.crash_at(outside, action, point)
        run = self.run_task(action)
        self.assertIn("Success. Host: 127.0.0.1, UserName: %s" % tag, run)
        self.check_each_once(user, tag, count)
        if savecopy == 0:
            self.assertEqual(outside.mail(), [])
        else:
            self.assertEqual(len(outside.mail()), count)
        # Nothing is fetched twice by a further run either.
        fetched = len(outside.commands("RETR"))
        self.run_task(action)
        self.assertEqual(len(outside.commands("RETR")), fetched)
        self.check_each_once(user, tag, count)

    def test_system_collection_deleting_resumes_after_crashes(self):
        self.crash_and_resume(1, 0, "ann", "sysdel", ["RETR 3", "DELE 5", "QUIT"], self.system_account("ann"))

    def test_system_collection_keeping_resumes_after_crashes(self):
        self.crash_and_resume(1, 1, "bob", "syskeep", ["RETR 3", "RETR 6", "QUIT"], self.system_account("bob"))

    def test_user_collection_deleting_resumes_after_crashes(self):
        self.crash_and_resume(3, 0, "cid", "usrdel", ["RETR 3", "DELE 5", "QUIT"], self.user_account("cid"))

    def test_user_collection_keeping_resumes_after_crashes(self):
        self.crash_and_resume(3, 1, "dee", "usrkeep", ["RETR 3", "RETR 6", "QUIT"], self.user_account("dee"))

    def test_leave_on_server_switched_off_fetches_nothing_again(self):
        for action, user, tag, file, write in ((3, "dee", "switchu", "store/dee/userinfo.dat", self.user_account("dee")),
                                               (1, "bob", "switchs", "gateway.cfg", self.system_account("bob"))):
            outside = self.start_outside(tag, [("%s%d" % (tag, n), message("x@outside.test", "%s %d" % (tag, n)))
                                               for n in range(4)])
            write(outside, 1)
            self.assertIn("Receive Num: 4", self.run_task(action))
            # The setting alone changes, as the administration changes it.
            self.folder.change_locked(file, lambda text: text.replace("<savecopy>1</savecopy>",
                                                                      "<savecopy>0</savecopy>"))
            self.run_task(action)
            self.assertEqual(len(outside.commands("RETR")), 4, tag)
            self.assertEqual(outside.mail(), [], "left copies are deleted now")
            self.check_each_once(user, tag, 4)

    def test_collected_mail_meets_the_virus_scan_and_user_filters(self):
        virus = ("From: x@outside.test\r\nTo: ann@example.test\r\nSubject: collected virus\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                 "--b\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n--b--\r\n"
                 % base64.b64encode(EICAR.encode()).decode()).encode()
        outside = self.start_outside("checked", [("v1", virus), ("v2", message("x@outside.test", "drop me now")),
                                                 ("v3", message("x@outside.test", "clean collected"))])
        rule = ("<filter>\n<item><filtername>drop</filtername><filterfield>Subject</filterfield>"
                "<filtertype>contain</filtertype><filtercontent>drop me</filtercontent><enable>1</enable>"
                "<action>0</action><continue>1</continue></item>\n</filter>\n")
        self.folder.write_locked("store/ann/userinfo.dat", "<database>\n<pop3mail>\n%s</pop3mail>\n%s</database>\n" % (
            item_markup(username="checked", password="secret", host="127.0.0.1", port=outside.port, enable=1,
                        savecopy=0, usessl=0, mailfolder="", lasterror=0), rule))
        self.assertIn("UserName: checked, Receive Num: 3", self.run_task(3))
        inbox = b"".join(self.stored("ann"))
        self.assertIn(b"Subject: clean collected", inbox)
        self.assertNotIn(b"collected virus", inbox)
        self.assertNotIn(b"drop me now", inbox)
        self.assertEqual(outside.mail(), [])
        self.assertIn("(#1.0.4)", self.folder.read("logs/queue.log"))


if __name__ == "__main__":
    unittest.main()
