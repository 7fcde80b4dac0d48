"""The headless setup wizard on a new program folder, then the real Dorvex
serving the mailbox it made; its service tests against a running server and
against a stranger holding the SMTP port."""
import os
import poplib
import re
import smtplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import AdminClient, ProgramFolder, free_port  # noqa: E402

ANSWERS = ("--mailbox", "postmaster", "--domain", "example.test")
CONFIG_FILES = ("domain.cfg", "userauth.cfg", "mailgroup.cfg", "system.cfg", "service.cfg", "adminuser.cfg")
ADMIN_LINE = r"The password of the administrator admin is (\S+)"


class WizardFolder(ProgramFolder):
    """The installed programs and dist/, before the wizard's first run."""

    def __init__(self):
        super().__init__(setup=False)

    def snapshot(self):
        state = {}
        for name in CONFIG_FILES:
            full = os.path.join(self.path, name)
            if os.path.exists(full):
                with open(full, "rb") as f:
                    state[name] = (f.read(), os.stat(full).st_mtime_ns)
        return state


class WizardTest(unittest.TestCase):
    def setUp(self):
        self.folder = WizardFolder()
        self.ports = {name: free_port() for name in ("admin", "smtp", "pop3")}
        self.folder.write_service_cfg(self.ports)

    def tearDown(self):
        self.folder.cleanup()

    def setup_mailbox(self):
        result = self.folder.wizard(*ANSWERS, "--random-password", "--no-tests")
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out + result.stderr.decode())
        match = re.search(r"The password of postmaster@example.test is (\S+)", out)
        self.assertIsNotNone(match, out)
        password = match.group(1)
        # Printed once, outside the report.
        self.assertEqual(out.count(password), 1, out)
        admin = re.search(ADMIN_LINE, out)
        self.assertIsNotNone(admin, out)
        self.assertEqual(out.count(admin.group(1)), 1, out)
        self.assertNotIn(admin.group(1), self.folder.read("adminuser.cfg"))
        self.admin_password = admin.group(1)
        return out, password

    def receive(self, password, timeout=60):
        deadline = time.time() + timeout
        while True:
            p = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=10)
            p.user("postmaster")
            p.pass_(password)
            count, _ = p.stat()
            if count or time.time() > deadline:
                lines = p.retr(1)[1] if count else []
                p.quit()
                return lines
            p.quit()
            time.sleep(0.1)

    def test_refused_answers_name_their_fault(self):
        cases = (
            (("--mailbox", "postmaster", "--domain", "bad/domain", "--random-password"), "The domain name is invalid!"),
            (("--mailbox", "post/master", "--domain", "example.test", "--random-password"),
             "Mailbox name can not be empty!"),
        )
        before = self.folder.snapshot()
        for args, message in cases:
            with self.subTest(args=args):
                result = self.folder.wizard(*args, "--no-tests")
                self.assertEqual(2, result.returncode)
                self.assertIn(message, result.stderr.decode())
        # The administrator's password from standard input must be given twice alike.
        for stdin, message in (("pw\npw\n\n\n", "Password can not be empty!"),
                               ("pw\npw\nadminpw\nother\n", "Password and confirm password must be the same!")):
            with self.subTest(stdin=stdin):
                result = self.folder.wizard(*ANSWERS, "--no-tests", stdin=stdin)
                self.assertEqual(2, result.returncode)
                self.assertIn(message, result.stderr.decode())
        self.assertEqual(self.folder.snapshot(), before)

    def test_new_folder_is_set_up_once_and_mail_flows(self):
        out, password = self.setup_mailbox()
        self.assertIn("Add new domain example.test success.", out)
        self.assertIn("Add new mailbox postmaster@example.test success.", out)
        domains = self.folder.read("domain.cfg")
        self.assertIn("<domain>example.test</domain>", domains)
        self.assertIn("<type>1</type>", domains)
        users = self.folder.read("userauth.cfg")
        self.assertRegex(users, r"<password>\{crypt\}\$[6y]\$")
        self.assertNotIn(password, users)
        system = self.folder.read("system.cfg")
        self.assertIn("<sendauth>1</sendauth>", system)
        self.assertIn("<bouncemailaddress>postmaster@example.test</bouncemailaddress>", system)

        # Run again, as a later `make run` does, or with the same answers: nothing changes.
        before = self.folder.snapshot()
        again = self.folder.wizard(*ANSWERS, "--random-password", "--first-run", "--no-tests")
        self.assertEqual(again.returncode, 0)
        self.assertIn(b"nothing was changed", again.stdout)
        same = self.folder.wizard(*ANSWERS, "--no-tests", stdin="other\nother\n")
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)
        self.assertIn(b"The mailbox postmaster@example.test has existed.", same.stdout)
        self.assertEqual(self.folder.snapshot(), before)
        self.assertNotRegex(again.stdout.decode() + same.stdout.decode(), ADMIN_LINE)

        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.ports["smtp"])
        self.folder.wait_for_port(self.ports["pop3"])
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as smtp:
            smtp.ehlo("client.test")
            smtp.login("postmaster", password)
            smtp.sendmail("friend@remote.test", ["postmaster@example.test"],
                          b"Subject: first mail\r\n\r\nWelcome.\r\n")
        lines = self.receive(password)
        self.assertIn(b"Subject: first mail", lines)
        self.assertIn(b"Welcome.", lines)
        # Only the printed password opens the mailbox.
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as smtp:
            smtp.ehlo("client.test")
            with self.assertRaises((smtplib.SMTPAuthenticationError, smtplib.SMTPServerDisconnected)):
                smtp.login("postmaster", "other")
        # The printed administrator's password opens the admin service.
        admin = AdminClient(self.ports["admin"])
        admin.login("admin", self.admin_password)
        self.assertEqual(["admin"], [i.findtext("username") for i in admin.request("12615").iter("item")])

    def test_administrator_from_standard_input_and_added_to_an_older_folder(self):
        # An older folder: a domain, no administrator. The later run adds only "admin".
        result = self.folder.wizard(*ANSWERS, "--no-tests", stdin="pw1\npw1\nadminpw\nadminpw\n")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout.decode(), ADMIN_LINE)
        self.assertIn("<username>admin</username>", self.folder.read("adminuser.cfg"))
        self.folder.set_tables("adminuser.cfg", "<database>\n<adminuser>\n</adminuser>\n</database>\n")
        domains = self.folder.read("domain.cfg")
        again = self.folder.wizard(*ANSWERS, "--random-password", "--first-run", "--no-tests")
        out = again.stdout.decode()
        self.assertEqual(again.returncode, 0, out)
        self.assertIn("only the administrator admin was added", out)
        password = re.search(ADMIN_LINE, out).group(1)
        self.assertEqual(domains, self.folder.read("domain.cfg"))
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.ports["admin"])
        for user, secret in (("admin", "adminpw"), ("admin", password)):
            admin = AdminClient(self.ports["admin"])
            reply = admin.request("100", username=user, password=secret, version="4.50626")
            self.assertEqual("success" if secret == password else "Login failure! The username or password is error.",
                             reply.findtext("result"))

    def test_service_tests_against_the_running_server(self):
        self.setup_mailbox()
        self.folder.start(output="dorvex.out")
        for name in ("smtp", "pop3", "admin"):
            self.folder.wait_for_port(self.ports[name])
        result = self.folder.wizard(*ANSWERS, "--no", stdin="x\nx\n")
        out = result.stdout.decode()
        self.assertIn("SMTP server: 127.0.0.1\nSMTP port: %d\nEnable SMTP authentication" % self.ports["smtp"], out)
        self.assertIn("Connect SMTP server success!", out)
        self.assertIn("Connect POP3 server success!", out)
        self.assertIn("POP3 password: ********", out)
        self.assertIn("Connect ADMIN server success!", out)
        self.assertNotIn("x\n", out.split("POP3 password:")[1].split("\n")[0])

    def test_stranger_on_the_smtp_port_is_a_conflict(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", self.ports["smtp"]))
        listener.listen(4)

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                with conn:
                    conn.sendall(b"220 other.example ESMTP Postfix\r\n")
                    try:
                        conn.recv(100)
                    except OSError:
                        pass

        thread = threading.Thread(target=serve)
        thread.start()
        try:
            result = self.folder.wizard(*ANSWERS, "--random-password", "--no")
        finally:
            listener.shutdown(socket.SHUT_RDWR)
            listener.close()
            thread.join()
        out = result.stdout.decode()
        self.assertRegex(out, r"The port %d is held by python3[^ ]* \(PID %d" % (self.ports["smtp"], os.getpid()))
        self.assertIn("Connect SMTP server failure!", out)
        self.assertNotIn("stop success", out)


if __name__ == "__main__":
    unittest.main()
