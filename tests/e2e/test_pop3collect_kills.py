"""Collection from outside POP3 mailboxes killed at any moment: the outside
server (pop3fake.py, real POP3) sends SIGKILL to Dorvex a few milliseconds
after it answered a RETR, while Dorvex stores the message and records it.
Dorvex is started again each time; after the kills a last run finishes the
work. Every message is stored exactly once, in all four modes (system and
user accounts, copies kept outside or not)."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import wait_for  # noqa: E402
from test_pop3collect import message  # noqa: E402
from test_pop3collect_crash import CollectionFolder  # noqa: E402

MESSAGES = 10
KILLS = 6


class CollectionKillTest(CollectionFolder, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.make_folder()
        # Reproducible moments, spread over a message's store and record.
        cls.random = random.Random(52)
        cls.start_server()

    def kill_during(self, outside, action):
        """A run killed a few milliseconds after one of its first RETRs was
        answered, and Dorvex started again; False when the run ended first,
        having nothing left to fetch."""
        timers = outside.fake.server.timers
        timers.clear()
        outside.set_faults({"kill": {"command": "RETR", "nth": self.random.randint(1, 2),
                                     "after": self.random.uniform(0, 0.04), "pid": self.folder.process.pid}})
        finish = self.finish_line(action, self.add_task(action))
        wait_for(lambda: timers or finish in self.log(), "the kill or the end of the run", 120)
        outside.set_faults({})
        if not timers:
            return False
        for timer in timers:
            timer.join()
        self.folder.process.wait(timeout=60)
        self.restart_after_kill()
        return True

    def killed_and_resumed(self, action, savecopy, user, tag, write_account):
        names = ["%s%02d" % (tag, n) for n in range(MESSAGES)]
        outside = self.start_outside(tag, [(name, message("x@outside.test", "%s %d" % (tag, n)))
                                           for n, name in enumerate(names)])
        write_account(outside, savecopy)
        kills = sum(self.kill_during(outside, action) for _ in range(KILLS))
        self.assertGreater(kills, 0)
        self.run_task(action)
        self.check_each_once(user, tag, MESSAGES)
        self.assertEqual(outside.mail(), [] if savecopy == 0 else names)
        # A further run fetches nothing again.
        fetched = len(outside.commands("RETR"))
        self.run_task(action)
        self.assertEqual(len(outside.commands("RETR")), fetched)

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
