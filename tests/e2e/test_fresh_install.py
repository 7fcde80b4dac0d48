"""A fresh install, made exactly as `make run` makes one (scripts/run-server.sh in an
empty folder: nothing is written by hand but the test's ports), is one an administrator
can manage: the printed administrator's password logs in, every module's list or get
answers, and one entry of each table is added and removed again. Its console ends with
where each service listens and the certificate's fingerprint, never with an error."""
import os
import re
import smtplib
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import BIN_DIR, SERVICE_NAMES, AdminClient, free_port  # noqa: E402
import dorvex  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(__file__), "../../scripts/run-server.sh")
ADMIN_LINE = re.compile(r"The password of the administrator admin is (\S+)")
RUNNING_LINE = re.compile(r"^\S.* is running\.$", re.M)
FINGERPRINT_LINE = re.compile(r"^SHA-256 fingerprint of the server certificate (.+): ([0-9A-F:]+)$", re.M)
# What a newcomer must not meet on the console of a start that went well.
ERROR_WORDS = re.compile(r"error|fail|warning|AH\d{5}", re.I)

# Every module's list or get, with the fields it needs.
READS = (
    ("10213", {}), ("1031015", {}), ("1031013", dict(domainname="example.test")), ("1041015", {}),
    ("1041013", dict(name="postmaster", domain="example.test")), ("1051015", {}), ("1061015", {}),
    ("1071015", {}), ("1081013", {}), ("10915", {}), ("11013", {}), ("11115", {}), ("11215", {}),
    ("11315", {}), ("11513", {}), ("11615", {}), ("1171015", dict(filename="system")), ("1181013", {}),
    ("1181115", {}), ("1181215", {}), ("1191015", dict(name="postmaster", domain="example.test")),
    ("12015", {}), ("12113", {}), ("12213", {}), ("12513", {}), ("12615", {}), ("12713", {}), ("12815", {}),
    ("13015", {}), ("13115", {}),
)

# One entry of each table: added, then removed.
TABLES = (
    ("1031110", dict(domain="second.test", type=0), "1031111", dict(domainname="second.test")),
    ("1041110", dict(name="ann", domain="example.test", password="annpw"), "1041111",
     dict(name="ann", domain="example.test")),
    ("1051110", dict(name="team", domain="example.test", memberlist="postmaster"), "1051111",
     dict(name="team", domain="example.test")),
    ("1061110", dict(aliasdomain="alias.test", realdomain="example.test"), "1061111", dict(aliasdomain="alias.test")),
    ("1071110", dict(aliasname="info", domain="example.test", realmailbox="postmaster"), "1071111",
     dict(aliasname="info", domain="example.test")),
    ("10910", dict(filtername="fresh", enable=0), "10911", dict(filtername="fresh")),
    ("11110", dict(name="fresh", useras=0, closeras=0, enable=0, type=0, actiontime=0, action=0), "11111",
     dict(name="fresh")),
    ("11210", dict(pop3id=1700000000, username="carl", password="carlpw", host="127.0.0.1", port=110, timeout=30,
                   enable=0, savecopy=0, deliverytype=0, deliveryaddr="postmaster@example.test", errordeal=0),
     "11211", None),
    ("11310", dict(domain="relay.test", host="127.0.0.9", timeout=5, enable=0, isauth=0), "11311",
     dict(domain="relay.test")),
    ("1181110", dict(monitorid=1700000000, monitoredmailbox="postmaster@example.test",
                     sendmanagementmailbox="postmaster@example.test", recvmanagementmailbox=""), "1181111", None),
    ("1181210", dict(mailsignid=1700000000, needmailsignmailbox="postmaster@example.test",
                     remotemanagementmailbox="postmaster@example.test", localmanagementmailbox=""), "1181211", None),
    ("12610", dict(username="ops", password="opspw", description="", usertype=0, adminrange=""), "12611",
     dict(username="ops")),
)


class FreshInstallTest(unittest.TestCase):
    def setUp(self):
        # The installation in an empty folder is the script's; only the test's ports are given.
        self.folder = dorvex.ProgramFolder(empty=True)
        # The web servers asked for too, as a new service.cfg does; the install has no webmail pages.
        self.ports = {name: free_port() for name in ("admin", "smtp", "pop3", "ftp", "http", "httpssl")}
        # The test's ports, written as the server would write them: its own user's alone.
        umask = os.umask(0o077)
        try:
            self.folder.write_service_cfg(self.ports)
        finally:
            os.umask(umask)
        env = dict(self.folder.env, DORVEX_DOMAIN="example.test")
        # The key store is the script's choice, as for `make run`: the folder's .etc.
        del env["ZQ_ETC"]
        self.process = subprocess.Popen(["bash", SCRIPT, os.path.join(BIN_DIR, "Dorvex"), self.folder.path],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.folder.process = self.process
        self.output = ""
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read_output)
        self.reader.start()

    def read_output(self):
        for line in self.process.stdout:
            with self.changed:
                self.output += line.decode(errors="replace")
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for_output(self, pattern, timeout=120):
        """The first match of the pattern on the console, waited for."""
        with self.changed:
            self.changed.wait_for(lambda: pattern.search(self.output) or self.process.poll() is not None, timeout)
            match = pattern.search(self.output)
        self.assertIsNotNone(match, self.output)
        return match

    def tearDown(self):
        self.folder.stop()
        self.reader.join()
        self.folder.cleanup()

    def open_to_others(self):
        """Every file and folder of the program folder that other users (or the group) may
        read or write, with its mode; the folder itself may only be passed through. The
        lock folder (machine-wide outside `make run`) and the public certificate are others'
        to read."""
        found = []
        for root, folders, files in os.walk(self.folder.path):
            if root == self.folder.path and ".locks" in folders:
                folders.remove(".locks")
            for name in folders + files:
                path = os.path.join(root, name)
                if name.endswith(".crt"):
                    continue
                try:
                    mode = os.lstat(path).st_mode & 0o777
                except FileNotFoundError:  # a save's temporary, renamed meanwhile
                    continue
                if mode & 0o066:
                    found.append("%s %o" % (os.path.relpath(path, self.folder.path), mode))
        mode = os.stat(self.folder.path).st_mode & 0o777
        if mode & 0o066:
            found.append(". %o" % mode)
        return found

    def test_the_console_says_where_the_server_listens_and_shows_no_error(self):
        self.wait_for_output(RUNNING_LINE)
        with self.changed:
            console = self.output
        for line in console.splitlines():
            self.assertIsNone(ERROR_WORDS.search(line), console)
        # One line per listening service; the web servers have no pages to serve, and say so once.
        for label, name in (("ADMIN", "admin"), ("SMTP", "smtp"), ("POP3", "pop3")):
            self.assertIn("%s server listens on 127.0.0.1, port %d.\n" % (label, self.ports[name]), console)
        self.assertNotIn("HTTP server listens", console)
        self.assertEqual(1, console.count("There is no webmail folder "), console)
        # The certificate's fingerprint, in the form openssl prints it; the system log keeps the lines.
        fingerprint = FINGERPRINT_LINE.search(console)
        self.assertIsNotNone(fingerprint, console)
        certificate = os.path.join(self.folder.path, "certs", "server.crt")
        self.assertEqual(os.path.realpath(certificate), os.path.realpath(fingerprint.group(1)))
        shown = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", certificate],
                               capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(shown.split("=", 1)[1], fingerprint.group(2))
        log = self.folder.read("logs/system.log")
        for line in (fingerprint.group(0), "SMTP server listens on 127.0.0.1, port %d." % self.ports["smtp"]):
            self.assertIn(line, log)

    def test_the_printed_administrator_manages_every_module(self):
        password = self.wait_for_output(ADMIN_LINE).group(1)
        self.folder.wait_for_port(self.ports["admin"])
        # The installation, the wizard and the started server leave nothing to other users.
        self.assertEqual([], self.open_to_others())
        admin = AdminClient(self.ports["admin"])
        admin.login("admin", password)

        for command, fields in READS:
            with self.subTest(read=command):
                reply = admin.request(command, **fields)
                # A list answers with its items alone, a get or a change with "success".
                self.assertIn(reply.findtext("result"), (None, "success"), dorvex.ET.tostring(reply))
                # Only a mailbox's groups may be none here.
                self.assertTrue(len(reply) or command == "1191015", command)
        templates = admin.request("1181013").find("mailtemplate")
        self.assertTrue(templates is not None and templates.findtext("bouncesubject"))
        smtp = admin.request("1081013").find("option")
        self.assertEqual("2000000", smtp.findtext("maxmessagesize"))

        for add, fields, remove, key in TABLES:
            with self.subTest(add=add):
                self.assertEqual("success", admin.result(add, **fields))
                if key is None:  # an id the server gave: the only entry of the list
                    id_name = next(iter(fields))
                    items = [i.findtext(id_name) for i in admin.request(add[:-2] + "15").iter("item")]
                    self.assertEqual(1, len(items), items)
                    key = {id_name: items[0]}
                self.assertEqual("success", admin.result(remove, **key))

        # The stores the requests rewrote (with their .bak copies) are still the server's user's alone.
        self.assertEqual("success", admin.result("10214", ("pop3", [("autorun", "1")])))
        self.assertEqual("success", admin.result("1081014", ("option", [("maxhops", "20")])))
        self.assertTrue(os.path.exists(os.path.join(self.folder.path, "gateway.cfg.bak")))
        self.assertEqual([], self.open_to_others())

        # The certificate made at the first start names the mail domain and the host.
        shown = subprocess.run(["openssl", "x509", "-noout", "-subject", "-ext", "subjectAltName", "-in",
                                os.path.join(self.folder.path, "certs", "server.crt")],
                               capture_output=True, text=True, check=True).stdout
        self.assertIn("CN = example.test", shown)
        names = re.findall(r"DNS:([^,\s]+)", shown)
        self.assertIn("example.test", names)
        self.assertTrue({socket.gethostname(), socket.getfqdn()} & set(names), shown)

        # What a client of the mail domain meets: the size limit the defaults give.
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as client:
            client.ehlo("client.test")
            self.assertEqual("2000000", client.esmtp_features.get("size"))

    def test_the_readme_scripts_add_an_account_that_stores_files_by_ftp(self):
        password = self.wait_for_output(ADMIN_LINE).group(1)
        self.folder.wait_for_port(self.ports["ftp"])
        # The README's commands with the key store it names for `make run`'s folder.
        env = dict(os.environ, ZQ_ETC=os.path.join(self.folder.path, ".etc"))
        comhost = os.path.join(BIN_DIR, "ComHost")

        def run(*args, admin=True, stdin=None):
            extra = dict(ZQ_ADMIN_USER="admin", ZQ_ADMIN_PASSWORD=password) if admin else {}
            done = subprocess.run([comhost, *args], env=dict(env, **extra), input=stdin, capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(0, done.returncode, done.stderr)
            return done.stdout.strip()

        for module in ("Brantix.so", "Tobrel.so"):
            run("--register", os.path.join(BIN_DIR, module), admin=False)
        self.assertEqual("0", run("Brantix.MailDBInterface", "AddUser", "bob", "", "pw"))
        self.assertIn('"result": "QQA="', run("Tobrel.XmlParse1", "--session", admin=False,
                                              stdin='{"call": "UCSEncode", "args": ["A"]}\n'))

        upload = os.path.join(self.folder.path, "file.txt")
        with open(upload, "w") as f:
            f.write("first day\n")

        def store():
            return subprocess.run(["curl", "-sS", "-u", "bob:pw", "-T", upload,
                                   "ftp://127.0.0.1:%d/" % self.ports["ftp"]], capture_output=True, timeout=60)

        # A new account has no network store until it is granted.
        self.assertIn(b"530", store().stderr)
        self.assertEqual("0", run("Brantix.MailDBInterface", "ModifyUserRight", "bob", "", *["0"] * 8))
        self.assertEqual(0, store().returncode)
        with open(os.path.join(self.folder.path, "netstore", "bob", "file.txt")) as f:
            self.assertEqual("first day\n", f.read())


class ReadmeTest(unittest.TestCase):
    def test_the_queue_times_the_readme_gives_are_the_ones_installed(self):
        with open(os.path.join(os.path.dirname(__file__), "../../README.md")) as f:
            readme = " ".join(f.read().split())
        folder = dorvex.ProgramFolder(setup=False)
        try:
            installed = folder.read("system.cfg")
        finally:
            folder.cleanup()
        for name in ("retryinterval", "queuekeeptime"):
            with self.subTest(name=name):
                told = re.search(r"`%s` seconds \([^)]*?the installation sets (\d+)" % name, readme)
                self.assertIsNotNone(told, name)
                value = re.search(r"<%s>(\d+)</%s>" % (name, name), installed).group(1)
                self.assertEqual(value, told.group(1))


if __name__ == "__main__":
    unittest.main()
