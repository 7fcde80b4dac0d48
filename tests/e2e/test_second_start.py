#!/usr/bin/python3
"""One server per program folder, whatever the environment of each start: a
second start on the folder of a running server is refused before it does
anything, whichever lock folder it is told to use (another ZQ_LOCK_DIR, none,
another XDG_RUNTIME_DIR). It starts no queue worker, counts no usage again and
leaves the running mark to the server that runs."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port  # noqa: E402

# The mail queue's line, not the VEXO queue's.
QUEUE_STARTED = re.compile(r"\d Queue process start success\.")
RECOUNT_LINE = "did not stop cleanly"


def refused_second_start(test, folder, env):
    """Starts the folder's server a second time with env; checks that it is
    refused and changed nothing of the running server's."""
    mark = os.path.join(folder.path, "running.mark")
    test.assertTrue(os.path.exists(mark))
    before = os.stat(mark)
    second = subprocess.run([folder.exe, "/alone"], cwd=folder.path, env=env or folder.env, capture_output=True,
                            timeout=60)
    test.assertEqual(1, second.returncode, second.stderr)
    test.assertIn(b"a server is already running (PID %d) in the program folder" % folder.process.pid,
                  second.stderr)
    test.assertIsNone(folder.process.poll())
    after = os.stat(mark)
    test.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))
    log = folder.read("logs/system.log")
    test.assertEqual(1, len(QUEUE_STARTED.findall(log)), log)
    test.assertNotIn(RECOUNT_LINE, log)


class SecondStartTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.admin = free_port()
        self.folder.write_service_cfg({"admin": self.admin})
        self.folder.start(output="console.txt")
        self.folder.wait_for_port(self.admin)

    def tearDown(self):
        self.folder.cleanup()

    def test_a_second_start_is_refused_whatever_its_lock_folder(self):
        others = tempfile.mkdtemp(prefix="dorvex-other-locks-")
        runtime = tempfile.mkdtemp(prefix="dorvex-runtime-")
        for path in (others, runtime):
            self.addCleanup(shutil.rmtree, path, True)
        without = dict(self.folder.env)
        without.pop("ZQ_LOCK_DIR", None)
        cases = [("another ZQ_LOCK_DIR", dict(self.folder.env, ZQ_LOCK_DIR=os.path.join(others, "locks"))),
                 ("no ZQ_LOCK_DIR", without),
                 ("another runtime folder", dict(without, XDG_RUNTIME_DIR=runtime)),
                 ("the same environment", None)]
        for what, env in cases:
            with self.subTest(what):
                refused_second_start(self, self.folder, env)
        # The running server stops cleanly and removes its mark itself.
        self.folder.stop()
        self.assertEqual(0, self.folder.process.returncode)
        self.assertFalse(os.path.exists(os.path.join(self.folder.path, "running.mark")))
        # With the server gone the folder is free again, whatever the environment.
        self.folder.env = without
        self.folder.start(output="console.txt")
        self.folder.wait_for_port(self.admin)
        self.assertNotIn(RECOUNT_LINE, self.folder.read("logs/system.log"))


if __name__ == "__main__":
    unittest.main()
