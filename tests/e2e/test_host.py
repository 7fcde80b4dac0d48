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
            # The port listens a moment before its line is written.
            log = wait_for_log(self.folder, "ADMIN server (Port: %d) start success.\r\n" % self.ports["admin"])
            self.assertRegex(log, r"^\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d +\d+ \*{8} Start Service \*{8}\r\n")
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
        self.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n"
                                        "<type>1</type>\n</item>\n</domain>\n<domainalias/>\n</database>\n")
        self.folder.set_tables("userauth.cfg", "<database>\n<user>\n<item>\n<name>alice</name>\n<domain></domain>\n"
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




def wait_for_log(folder, text, timeout=60, count=1):
    """Waits until logs/system.log holds the text count times; returns the log."""
    deadline = time.time() + timeout
    log = ""
    while time.time() < deadline:
        if folder.process is not None and folder.process.poll() is not None:
            break
        path = os.path.join(folder.path, "logs", "system.log")
        if os.path.exists(path):
            log = folder.read("logs/system.log")
            if log.count(text) >= count:
                return log
        time.sleep(0.05)
    raise AssertionError("%r not logged %d times:\n%s" % (text, count, log))


def slapd_processes(config):
    """Process ids of every slapd whose command line names the configuration."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                words = f.read().split(b"\0")
            with open("/proc/%s/stat" % name) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and words and words[0].endswith(b"slapd") and config.encode() in words:
            found.append(int(name))
    return found


@unittest.skipUnless(os.access("/usr/sbin/slapd", os.X_OK), "slapd is not installed")
class LdapServerTest(unittest.TestCase):
    """The directory server is our own child, or it is not reported running."""

    def setUp(self):
        self.folder = ProgramFolder()
        self.config = os.path.join(self.folder.path, "ldap", "slapd.conf")

    def tearDown(self):
        self.folder.cleanup()
        for pid in slapd_processes(self.config):
            os.kill(pid, signal.SIGKILL)

    def test_taken_port_is_a_failure_with_the_bind_lines(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        try:
            self.folder.write_service_cfg({"admin": free_port(), "ldap": port})
            self.folder.start(output="console.txt")
            log = wait_for_log(self.folder, "Check Ldap Daemon start")
        finally:
            holder.close()
        self.assertIn("LDAP server (Port: %d) start failure." % port, log)
        self.assertIn("Error: LDAP create exception (Bind)\r\n", log)
        self.assertIn("Error: LDAP cannot bind 127.0.0.1 port %d: Address already in use\r\n" % port, log)
        self.assertRegex(log, r"Error: Port %d have be binded by (python3|PID \d+)\r\n" % port)
        self.assertEqual(slapd_processes(self.config), [])

    def test_the_listening_line_names_the_address_the_directory_really_uses(self):
        port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "ldap": port})
        # Asked for every address, the directory still serves the address book on loopback alone.
        self.folder.change_element("service.cfg", "database/service/ldap",
                                   lambda inner: inner.replace("127.0.0.1", "0.0.0.0"))
        self.folder.start(output="console.txt")
        line = "LDAP server listens on 127.0.0.1, port %d." % port
        log = wait_for_log(self.folder, line)
        self.assertNotIn("LDAP server listens on 0.0.0.0", log)
        self.folder.stop()
        self.assertIn(line + "\n", self.folder.read("console.txt"))

    def test_restart_after_kill_leaves_one_slapd(self):
        port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "ldap": port})
        self.folder.start(output="console.txt")
        wait_for_log(self.folder, "LDAP server (Port: %d) start success." % port)
        first = slapd_processes(self.config)
        self.assertEqual(len(first), 1)
        self.folder.kill()  # as a crash: the children stay

        self.folder.start(output="console.txt")
        log = wait_for_log(self.folder, "LDAP server (Port: %d) start success." % port, count=2)
        self.assertIn("Stopped the LDAP server (PID %d) left running by an earlier run." % first[0], log)
        second = slapd_processes(self.config)
        self.assertEqual(len(second), 1)
        self.assertNotEqual(second, first)
        # The directory answers, from the new slapd.
        result = subprocess.run(["ldapsearch", "-x", "-H", "ldap://127.0.0.1:%d" % port, "-s", "base",
                                 "-b", "", "namingContexts"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.folder.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.folder.process.wait(timeout=60), 0)
        self.assertEqual(slapd_processes(self.config), [])

    def test_directory_configuration_is_checked_only_when_it_starts(self):
        self.folder.write("ldap/conf.tpl", "no such directive %DIR%\n")
        self.folder.write_service_cfg({"admin": free_port()})
        self.folder.start(output="console.txt")
        wait_for_log(self.folder, "Check Ldap Daemon start")
        self.folder.stop()
        # A server that does not run the directory says nothing of it.
        self.assertNotIn("slapd.conf", self.folder.read("console.txt"))
        self.assertNotIn("slaptest", self.folder.read("logs/system.log"))

        port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "ldap": port})
        self.folder.start(output="console.txt")
        log = wait_for_log(self.folder, "Check Ldap Daemon start", count=2)
        self.folder.stop()
        self.assertIn("Error: the directory configuration ldap/slapd.conf was refused", log)
        self.assertIn("slaptest: ", log)
        self.assertIn("LDAP server (Port: %d) start failure." % port, log)
        self.assertNotIn("slapd.conf", self.folder.read("console.txt"))


class InstanceTest(unittest.TestCase):
    """One server per program folder, stopped cleanly by the usual signals."""

    def setUp(self):
        self.folders = []

    def tearDown(self):
        for folder in self.folders:
            folder.cleanup()

    def started(self, default_locks=False):
        folder = ProgramFolder()
        self.folders.append(folder)
        if default_locks:
            folder.env.pop("ZQ_LOCK_DIR", None)
        folder.admin = free_port()
        folder.write_service_cfg({"admin": folder.admin})
        folder.start(output="console.txt")
        folder.wait_for_port(folder.admin)
        return folder

    def test_second_start_in_one_folder_says_so_and_fails(self):
        folder = self.started()
        result = folder.run("/alone", timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(("a server is already running (PID %d) in the program folder %s."
                       % (folder.process.pid, os.path.realpath(folder.path))).encode(), result.stderr)
        self.assertIsNone(folder.process.poll())

    def test_two_program_folders_run_side_by_side_with_default_locks(self):
        first = self.started(default_locks=True)
        second = self.started(default_locks=True)
        for folder in (first, second):
            self.assertIsNone(folder.process.poll())
            self.assertTrue(port_open(folder.admin))
        first.stop()
        self.assertEqual(first.process.returncode, 0)
        self.assertTrue(port_open(second.admin))

    def test_sighup_stops_cleanly(self):
        folder = self.started()
        folder.process.send_signal(signal.SIGHUP)
        self.assertEqual(folder.process.wait(timeout=60), 0)
        log = folder.read("logs/system.log")
        self.assertIn("******** Stop Service ********", log)
        self.assertIn("ADMIN server stop success.", log)


class SecretFilesTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()

    def tearDown(self):
        self.folder.cleanup()

    def test_secret_files_are_private_and_crashed_saves_are_cleared(self):
        self.folder.write_service_cfg({"admin": free_port()})
        self.folder.set_tables("userauth.cfg", "<database>\n<user/>\n<useralias/>\n</database>\n")
        os.chmod(os.path.join(self.folder.path, "userauth.cfg"), 0o644)
        old = os.path.join(self.folder.path, "domain.cfg.~Ab12Cd.tmp")
        fresh = os.path.join(self.folder.path, "domain.cfg.~Zz99Yy.tmp")
        for name in (old, fresh):
            with open(name, "w") as f:
                f.write("half")
        os.utime(old, (time.time() - 3600, time.time() - 3600))
        os.utime(fresh, (time.time() + 3600, time.time() + 3600))
        self.folder.start(output="console.txt")
        log = wait_for_log(self.folder, "Check Ldap Daemon start")
        mode = lambda name: os.stat(os.path.join(self.folder.path, name)).st_mode & 0o777
        self.assertEqual(mode("system.cfg"), 0o600)  # made new, with the directory's root password
        self.assertIn("<rootpwd>", self.folder.read("system.cfg"))
        self.assertEqual(mode("userauth.cfg"), 0o640)
        self.assertIn("Took the access of other users from userauth.cfg: it holds secrets.", log)
        self.assertFalse(os.path.exists(old))
        self.assertTrue(os.path.exists(fresh))  # newer than the server: a save of someone else


if __name__ == "__main__":
    unittest.main()
