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


def port_open(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class StartStopTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.ports = {name: free_port() for name in ("admin", "smtp", "smtpssl", "pop3", "pop3ssl")}
        self.folder.write_service_cfg(self.ports)

    def tearDown(self):
        self.folder.cleanup()

    def test_start_logs_listens_and_stops_cleanly(self):
        server = self.folder.start()
        try:
            self.folder.wait_for_port(self.ports["admin"])
            log = self.folder.read("logs/system.log")
            self.assertRegex(log, r"^\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d +\d+ \*{8} Start Service \*{8}\r\n")
            self.assertIn("ADMIN server (Port: %d) start success.\r\n" % self.ports["admin"], log)
            # The admin port speaks TLS with the certificate made for this installation.
            tls = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.ports["admin"],
                                  "-brief"], input=b"", capture_output=True, timeout=30)
            self.assertIn(b"CONNECTION ESTABLISHED", tls.stderr + tls.stdout)
            self.assertTrue(os.path.exists(os.path.join(self.folder.path, "certs", "server.crt")))
        finally:
            server.send_signal(signal.SIGTERM)
            self.assertEqual(server.wait(timeout=60), 0)
        log = self.folder.read("logs/system.log")
        self.assertIn("******** Stop Service ********", log)
        self.assertIn("ADMIN server stop success.", log)
        for name, port in self.ports.items():
            self.assertFalse(port_open(port), name)

    def test_taken_admin_port_stops_the_server_with_the_owner_named(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        self.ports["admin"] = port
        self.folder.write_service_cfg(self.ports)
        try:
            result = self.folder.run("/alone", timeout=60)
        finally:
            holder.close()
        self.assertNotEqual(result.returncode, 0)
        log = self.folder.read("logs/system.log")
        self.assertIn("Error: ADMIN create exception (Bind)\r\n", log)
        self.assertRegex(log, r"Error: Port %d have be binded by (python3|PID \d+)\r\n" % port)
        self.assertIn("ADMIN server (Port: %d) start failure." % port, log)


class FreshFolderTest(unittest.TestCase):
    """A program folder with only its accounts: the server makes the rest and takes mail."""

    def setUp(self):
        self.folder = ProgramFolder()

    def tearDown(self):
        self.folder.cleanup()

    def test_mail_reaches_the_inbox_without_any_settings_file(self):
        import smtplib
        ports = {"admin": free_port(), "smtp": free_port()}
        self.folder.write_service_cfg(ports)
        self.folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n"
                                        "<type>1</type>\n</item>\n</domain>\n<domainalias/>\n</database>\n")
        self.folder.write("userauth.cfg", "<database>\n<user>\n<item>\n<name>alice</name>\n<domain></domain>\n"
                                          "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n"
                                          "</user>\n<useralias/>\n</database>\n")
        self.folder.start()
        self.folder.wait_for_port(ports["smtp"])
        with smtplib.SMTP("127.0.0.1", ports["smtp"], timeout=30) as client:
            client.sendmail("bob@example.org", ["alice@example.test"],
                            "Subject: first\r\n\r\nHello\r\n.\r\n")
        inbox = os.path.join(self.folder.path, "store", "alice", "INBOX")
        deadline = time.time() + 60
        while time.time() < deadline and not (os.path.isdir(inbox) and os.listdir(inbox)):
            time.sleep(0.1)
        names = os.listdir(inbox)
        self.assertEqual(len(names), 1)
        with open(os.path.join(inbox, names[0]), "rb") as f:
            stored = f.read()
        self.assertIn(b"Subject: first\r\n", stored)
        self.assertTrue(stored.endswith(b"\r\nHello\r\n..\r\n.\r\n"), stored[-40:])


if __name__ == "__main__":
    unittest.main()
