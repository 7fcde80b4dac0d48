"""/alone with a display named that cannot be reached: the server must not
abort in the GUI toolkit but fall back to running without a tray."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port  # noqa: E402


def unused_display():
    for number in range(90, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return ":%d" % number
    raise unittest.SkipTest("no free display number")


class UnreachableDisplayTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()

    def tearDown(self):
        self.folder.cleanup()

    def test_runs_headless_and_stops_on_sigterm(self):
        admin = free_port()
        self.folder.write_service_cfg({"admin": admin})
        self.folder.env["DISPLAY"] = unused_display()
        self.folder.env.pop("WAYLAND_DISPLAY", None)
        self.folder.env.pop("QT_QPA_PLATFORM", None)
        process = self.folder.start()
        deadline = time.time() + 60
        listening = False
        while time.time() < deadline and process.poll() is None and not listening:
            with socket.socket() as s:
                listening = s.connect_ex(("127.0.0.1", admin)) == 0
            time.sleep(0.05)
        if listening:
            # The admin service is built: the headless loop runs until SIGTERM.
            process.terminate()
        code = process.wait(timeout=60)
        err = process.stderr.read()
        self.assertNotIn(b"failed to start", err)
        self.assertGreaterEqual(code, 0, err)  # not ended by a signal (abort)
        if listening:
            self.assertEqual(code, 0, err)
        else:
            self.assertIn(b"the admin service is not running", err)
        self.assertIn("******** Start Service ********", self.folder.read("logs/system.log"))


if __name__ == "__main__":
    unittest.main()
