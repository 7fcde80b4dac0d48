"""Collection from outside POP3 mailboxes killed at any moment: the outside
server (pop3fake.py, real POP3) sends SIGKILL to Dorvex a few milliseconds
after it answered a RETR, while Dorvex stores the message and records it.
Dorvex is started again each time; after the kills a last run finishes the
work. Every message is stored exactly once, in all four modes (system and
user accounts, copies kept outside or not)."""
import glob
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, item_markup, queued, wait_for, write_mail_domain  # noqa: E402
from test_pop3collect import Outside, message  # noqa: E402

EMPTY_SCHEDULER = "<database>\n<scheduler>\n</scheduler>\n</database>\n"
MESSAGES = 10
KILLS = 6


class CollectionKillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        cls.root = os.path.join(folder.path, "outside")
        folder.env["DORVEX_SCHEDULER_TICK_MS"] = "100"
        cls.admin_port = free_port()
        folder.write_service_cfg({"admin": cls.admin_port})
        write_mail_domain(folder, ["ann", "bob", "cid", "dee"])
        for user in ("ann", "bob", "cid", "dee"):
            folder.write("store/%s/mailsize.dat" % user, "0S 0C\r\n")
        folder.write("scheduler.cfg", EMPTY_SCHEDULER)
        cls.outside = []
        cls.runs = 0
        # Reproducible moments, spread over a message's store and record.
        cls.random = random.Random(52)
        cls.start_server()

    @classmethod
    def start_server(cls):
        cls.folder.start(output="dorvex.out")
        cls.folder.wait_for_port(cls.admin_port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        for outside in cls.outside:
            outside.fake.stop()

    def log(self):
        return self.folder.read("logs/system.log")

    def add_task(self, action):
        type(self).runs += 1
        name = "run-%d" % self.runs
        item = item_markup(name=name, type=0, action=action, actiontime=int(time.time()) - 1, enable=1)
        self.folder.change_locked("scheduler.cfg", lambda text: text.replace("</scheduler>", item + "</scheduler>"))
        return name

    def finish_line(self, action, name):
        kind = "system pop3 mail" if action == 1 else "user's pop3"
        return "It is finish that receiving %s. scheduler: %s" % (kind, name)

    def run_task(self, action):
        name = self.add_task(action)
        wait_for(lambda: self.finish_line(action, name) in self.log(), "the run " + name, 120)

    def kill_during(self, outside, action):
        """A run killed a few milliseconds after one of its first RETRs was
        answered (or finished, when nothing was left to fetch); Dorvex started again."""
        timers = outside.fake.server.timers
        timers.clear()
        outside.set_faults({"kill": {"command": "RETR", "nth": self.random.randint(1, 2),
                                     "after": self.random.uniform(0, 0.04), "pid": self.folder.process.pid}})
        name = self.add_task(action)
        wait_for(lambda: timers or self.finish_line(action, name) in self.log(), "the kill or the end of " + name, 120)
        outside.set_faults({})
        if not timers:
            return False
        for timer in timers:
            timer.join()
        self.folder.process.wait(timeout=60)
        # The killed run's item is not run again by itself.
        self.folder.write_locked("scheduler.cfg", EMPTY_SCHEDULER)
        self.start_server()
        return True

    def stored(self, user):
        texts = []
        for path in glob.glob(os.path.join(self.folder.path, "store", user, "INBOX", "*")):
            if not os.path.basename(path).startswith("."):
                with open(path, "rb") as f:
                    texts.append(f.read())
        return texts

    def queue_settled(self):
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

    def killed_and_resumed(self, action, savecopy, user, tag, write_account):
        outside = Outside(self.root, tag, "secret", [("%s%02d" % (tag, n), message("x@outside.test", "%s %d" % (tag, n)))
                                                      for n in range(MESSAGES)])
        self.outside.append(outside)
        write_account(outside, savecopy)
        kills = sum(self.kill_during(outside, action) for _ in range(KILLS))
        self.assertGreater(kills, 0)
        self.run_task(action)
        subjects = [b"Subject: %s %d\r\n" % (tag.encode(), n) for n in range(MESSAGES)]
        wait_for(lambda: all(any(s in m for m in self.stored(user)) for s in subjects) and self.queue_settled(),
                 "every message of " + tag, 120)
        for s in subjects:
            self.assertEqual(sum(s in m for m in self.stored(user)), 1, s)
        self.assertEqual(outside.mail(), [] if savecopy == 0 else sorted("%s%02d" % (tag, n) for n in range(MESSAGES)))
        # A further run fetches nothing again.
        fetched = len(outside.commands("RETR"))
        self.run_task(action)
        self.assertEqual(len(outside.commands("RETR")), fetched)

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

    def test_system_collection_deleting(self):
        self.killed_and_resumed(1, 0, "ann", "ksysdel", self.system_account("ann"))

    def test_system_collection_keeping(self):
        self.killed_and_resumed(1, 1, "bob", "ksyskeep", self.system_account("bob"))

    def test_user_collection_deleting(self):
        self.killed_and_resumed(3, 0, "cid", "kusrdel", self.user_account("cid"))

    def test_user_collection_keeping(self):
        self.killed_and_resumed(3, 1, "dee", "kusrkeep", self.user_account("dee"))


if __name__ == "__main__":
    unittest.main()
