"""The Dorvex program as a user meets it: switches, start-up in a program
folder, logs, listeners, and a clean stop."""
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port  # noqa: E402

USAGE = (b"Usage: \r\n    Install service ---- Dorvex /install\n    UnInstall service ---- Dorvex /uninstall\n"
         b"    Run as service ---- Dorvex /service\n    Startup service ---- Dorvex /startup\n"
         b"    Stop service ---- Dorvex /stop\n    Run as alone ---- Dorvex /alone\n")


class SwitchTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()

    def tearDown(self):
        self.folder.cleanup()

    def test_unknown_switches_print_usage(self):
        for args in ([], ["/nonsense"], ["/alone", "x"], [" /alone"]):
            with self.subTest(args=args):
                result = self.folder.run(*args)
                self.assertEqual(result.stdout, USAGE)
                self.assertFalse(os.path.exists(os.path.join(self.folder.path, "logs")))

    def test_install_writes_the_unit_and_uninstall_removes_it(self):
        units = os.path.join(self.folder.path, "units")
        self.folder.env["ZQ_SYSTEMD_DIR"] = units
        result = self.folder.run("/INSTALL")
        self.assertIn(b"Service installed success!", result.stdout)
        unit_path = os.path.join(units, "ZanthQuorvelServer.service")
        with open(unit_path) as f:
            unit = f.read()
        self.assertIn('ExecStart="%s" /service\n' % self.folder.exe, unit)
        self.assertIn("Restart=on-failure\n", unit)
        self.assertIn("Supply SMTP/POP3/IMAP4 service", unit)
        result = self.folder.run("/uninstall")
        self.assertFalse(os.path.exists(unit_path))


if __name__ == "__main__":
    unittest.main()
