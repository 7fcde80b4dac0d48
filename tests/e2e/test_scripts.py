"""The script modules Brantix and Tobrel driven through the command-line host
ComHost against a running Dorvex: accounts made and removed by a script, mail
to them delivered and counted, configuration files read and written under
their locks, codecs and certificates; callers without administrator
credentials refused, and told when the program folder is not recorded."""
import imaplib
import json
import os
import poplib
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import BIN_DIR, ProgramFolder, free_port, write_mail_domain  # noqa: E402

MD5_SECRET = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"  # "secret"
BRANTIX = "Brantix.MailDBInterface"
TOBREL = "Tobrel.XmlParse1"
SUBJECT = "<country>DE</country><cn>mail.example.test</cn><email>admin@example.test</email>"


def prepare_folder(folder):
    """Mail domain example.test, the administrator admin/secret, ProgPath in the
    folder's key store and both modules registered there."""
    write_mail_domain(folder, ["alice"])
    folder.set_tables("adminuser.cfg", "<database>\n<adminuser>\n<item>\n<username>admin</username>\n"
                                  "<password>%s</password>\n<description></description>\n<usertype>0</usertype>\n"
                                  "<adminrange></adminrange>\n</item>\n</adminuser>\n</database>\n" % MD5_SECRET)
    os.makedirs(os.path.join(folder.path, "logs"), exist_ok=True)
    key = os.path.join(folder.env["ZQ_ETC"], "SOFTWARE", "Zanth Quorvel", "Server")
    os.makedirs(key, exist_ok=True)
    with open(os.path.join(key, ".values"), "w") as f:
        f.write("ProgPath=%s\n" % folder.path)
    for module in ("Brantix.so", "Tobrel.so"):
        subprocess.run([os.path.join(BIN_DIR, "ComHost"), "--register", os.path.join(BIN_DIR, module)],
                       env=folder.env, check=True, timeout=60)


def items(folder, name, table):
    """The items of a table of a .cfg file as dictionaries."""
    root = ET.fromstring(folder.read(name))
    return [{child.tag: (child.text or "") for child in item} for item in root.find(table)]


def item_named(folder, name, table, key, value):
    found = [i for i in items(folder, name, table) if i.get(key) == value]
    return found[0] if found else None


def wait_for_messages(folder, mailbox, count, timeout=60):
    inbox = os.path.join(folder.path, "store", mailbox, "INBOX")
    deadline = time.time() + timeout
    while time.time() < deadline:
        names = os.listdir(inbox) if os.path.isdir(inbox) else []
        names = [n for n in names if not n.startswith(".")]
        if len(names) >= count:
            return names
        time.sleep(0.05)
    raise TimeoutError("%s holds fewer than %d messages" % (mailbox, count))


def send_mail(port, recipient, subject):
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
        client.ehlo("client.test")
        return client.sendmail("sender@remote.test", [recipient], "Subject: %s\r\n\r\nhello\r\n" % subject)


class Session:
    """ComHost PROGID --session: one JSON line per call."""

    def __init__(self, folder, progid):
        self.process = subprocess.Popen([os.path.join(BIN_DIR, "ComHost"), progid, "--session"], env=folder.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def request(self, obj):
        self.process.stdin.write(json.dumps(obj) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def login(self, user="admin", password="secret"):
        return self.request({"login": [user, password]})["status"] == 0

    def call(self, method, *args):
        answer = self.request({"call": method, "args": list(args)})
        if answer["status"] != 0:
            raise RuntimeError("%s: %s" % (method, answer))
        return answer["result"]

    def status(self, method, *args):
        return self.request({"call": method, "args": list(args)})["status"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


class ComHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {"admin": free_port(), "smtp": free_port(), "pop3": free_port(), "imap4": free_port()}
        cls.folder.write_service_cfg(cls.ports)
        prepare_folder(cls.folder)
        cls.folder.start()
        cls.folder.wait_for_port(cls.ports["smtp"])
        cls.folder.wait_for_port(cls.ports["pop3"])
        cls.folder.wait_for_port(cls.ports["imap4"])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def comhost(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "ComHost"), *args], env=self.folder.env, capture_output=True,
                              text=True, timeout=60)

    def test_accounts_made_by_a_script_receive_mail_and_go_again(self):
        s = Session(self.folder, BRANTIX)
        try:
            self.assertEqual(s.call("GetDBPath"), self.folder.path + "/")
            self.assertTrue(s.login())
            self.assertEqual(s.call("AddDomain", "second.test"), 0)
            self.assertEqual(s.call("AddDomainAlias", "alias.test", "second.test"), 0)
            self.assertEqual(s.call("AddUser", "carol", "", "pw"), 0)
            self.assertEqual(s.call("ModifyUserQuota", "carol", "", 5242880, 100, 90, 0, 0), 0)
            self.assertEqual(s.call("AddUserAlias", "caro", "", "carol@example.test"), 0)
            self.assertEqual(s.call("AddGroup", "staff", "", "Staff", "carol@example.test;alice", 0, ""), 0)
            self.assertEqual(s.call("AddAdminUser", "helper", "pw2", 1, "second.test"), 0)
        finally:
            s.close()
        self.assertIsNotNone(item_named(self.folder, "domain.cfg", "domain", "domain", "second.test"))
        self.assertEqual(item_named(self.folder, "domain.cfg", "domainalias", "aliasdomain", "alias.test")
                         ["realdomain"], "second.test")
        carol = item_named(self.folder, "userauth.cfg", "user", "name", "carol")
        self.assertEqual(carol["mailquota"], "5242880")
        self.assertEqual(carol["mailtotallimit"], "100")
        # The domain's default scheme asks for md5; the password is stored salted all the same.
        self.assertTrue(carol["password"].startswith(("{crypt}$y$", "{crypt}$6$")), carol["password"])
        self.assertEqual(item_named(self.folder, "userauth.cfg", "useralias", "aliasname", "caro")["realmailbox"],
                         "carol")
        self.assertEqual(item_named(self.folder, "mailgroup.cfg", "group", "name", "staff")["memberlist"],
                         "carol;alice")
        helper = item_named(self.folder, "adminuser.cfg", "adminuser", "username", "helper")
        self.assertEqual((helper["usertype"], helper["adminrange"]), ("1", "second.test"))
        self.assertNotIn("pw2", self.folder.read("adminuser.cfg"))
        log = self.folder.read("logs/admin.log")
        self.assertIn("Brantix: admin AddUser(\"carol\", \"\", ***) = 0", log)

        # Mail to the new mailbox and its alias arrives; the counts follow delivery and a POP3 read.
        self.assertEqual(send_mail(self.ports["smtp"], "carol@example.test", "one"), {})
        self.assertEqual(send_mail(self.ports["smtp"], "caro@example.test", "two"), {})
        wait_for_messages(self.folder, "carol", 2)
        count = self.comhost(BRANTIX, "GetFolderMsgCount", "carol", "", "pw", "inbox|sent", "0")
        self.assertEqual((count.returncode, count.stdout.strip()), (0, "2/2|0/0"))
        # Marked seen by IMAP (the letters then stand before the size pieces), both count as read.
        imap = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=30)
        imap.login("carol", "pw")
        imap.select("INBOX")
        self.assertEqual(imap.store("1:2", "+FLAGS", "(\\Seen)")[0], "OK")
        count = self.comhost(BRANTIX, "GetFolderMsgCount", "carol", "", "pw", "inbox", "0")
        self.assertEqual(count.stdout.strip(), "0/2")
        self.assertEqual(imap.store("1:2", "-FLAGS", "(\\Seen)")[0], "OK")
        imap.logout()
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=30)
        pop.user("carol")
        pop.pass_("pw")
        self.assertIn(b"\nhello", b"\n".join(pop.retr(1)[1]))
        pop.dele(1)
        pop.quit()
        count = self.comhost(BRANTIX, "GetFolderMsgCount", "carol", "example.test", "pw", "INBOX", "1")
        self.assertEqual(count.stdout.strip(), "1")
        wrong = self.comhost(BRANTIX, "GetFolderMsgCount", "carol", "", "nope", "", "0")
        self.assertEqual(wrong.stdout.strip(), "ERROR: user or password is failed")

        s = Session(self.folder, BRANTIX)
        try:
            self.assertTrue(s.login())
            self.assertEqual(s.call("DeleteGroup", "staff", ""), 0)
            self.assertEqual(s.call("DeleteUserAlias", "caro", ""), 0)
            self.assertEqual(s.call("DeleteUser", "carol", ""), 0)
            self.assertEqual(s.call("DeleteAdminUser", "helper"), 0)
            self.assertEqual(s.call("DeleteAdminUser", "admin"), 3)  # the last system administrator
            self.assertEqual(s.call("DeleteDomain", "second.test"), 0)
        finally:
            s.close()
        self.assertIsNone(item_named(self.folder, "userauth.cfg", "user", "name", "carol"))
        self.assertIsNone(item_named(self.folder, "userauth.cfg", "useralias", "aliasname", "caro"))
        self.assertIsNone(item_named(self.folder, "mailgroup.cfg", "group", "name", "staff"))
        self.assertIsNone(item_named(self.folder, "adminuser.cfg", "adminuser", "username", "helper"))
        self.assertIsNone(item_named(self.folder, "domain.cfg", "domain", "domain", "second.test"))
        self.assertIsNone(item_named(self.folder, "domain.cfg", "domainalias", "aliasdomain", "alias.test"))

    def test_configuration_files_are_read_and_written_while_the_server_runs(self):
        s = Session(self.folder, TOBREL)
        try:
            self.assertTrue(s.login())
            self.assertEqual(s.call("ReadDB", "system.cfg"), 1)
            before = s.call("GetDoc")
            self.assertEqual(s.call("FindElem", "database"), 1)
            self.assertEqual(s.call("AddChildElem", "scriptnote", "written by a script"), 1)
            self.assertEqual(s.call("WriteDB", "system.cfg"), 1)
            for name in ("../system.cfg", "/etc/passwd", "dorvex.cfg", "logs/admin.log"):
                self.assertEqual(s.call("ReadDB", name), 0, name)
                self.assertEqual(s.call("WriteDB", name), 0, name)
        finally:
            s.close()
        self.assertIn("<scriptnote>written by a script</scriptnote>", self.folder.read("system.cfg"))
        self.assertEqual(self.folder.read("system.cfg.bak"), before)
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=30) as client:
            self.assertEqual(client.noop()[0], 250)

    def test_codecs_against_published_vectors(self):
        cases = [
            ("UTF7Encode", "A\u2262\u0391.", "A+ImIDkQ."),  # RFC 2152
            ("UTF7Decode", "Hi Mom -+Jjo--!", "Hi Mom -\u263a-!"),
            ("UTF7Encode", "\u65e5\u672c\u8a9e", "+ZeVnLIqe-"),
            ("Imap_UTF7Encode", "~peter/mail/\u65e5\u672c\u8a9e/\u53f0\u5317", "~peter/mail/&ZeVnLIqe-/&U,BTFw-"),
            ("Imap_UTF7Decode", "&ZeVnLIqe-", "\u65e5\u672c\u8a9e"),  # RFC 3501
            ("UCSEncode", "A", "QQA="),
            ("UCSDecode", "6QCsIA==", "\u00e9\u20ac"),
            ("UTF8Encode", "abc", "616263"),
        ]
        s = Session(self.folder, TOBREL)
        try:
            for method, text, expected in cases:
                self.assertEqual(s.call(method, text), expected, method)
        finally:
            s.close()

    def test_certificate_and_pkcs12_load_in_openssl(self):
        s = Session(self.folder, TOBREL)
        try:
            self.assertTrue(s.login())
            self.assertEqual(s.call("CreateCert", "script.crt", "script.key",
                                    "<certinfo><type>0</type><encrypt>1</encrypt>%s</certinfo>" % SUBJECT), 1)
            self.assertEqual(s.call("ExportPkcs12", "script.crt", "script.key", "script.p12", ""), 0)
            self.assertEqual(s.call("ExportPkcs12", "script.crt", "script.key", "script.p12", "p12pass"), 1)
            self.assertEqual(s.call("CreateCert", "../escape.crt", "escape.key",
                                    "<certinfo>%s</certinfo>" % SUBJECT), 0)
        finally:
            s.close()
        certs = os.path.join(self.folder.path, "certs")
        text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", os.path.join(certs, "script.crt")],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("Version: 3", text)
        self.assertIn("sha256WithRSAEncryption", text)
        self.assertIn("Public-Key: (2048 bit)", text)
        self.assertIn("CN = mail.example.test", text)
        self.assertEqual(os.stat(os.path.join(certs, "script.key")).st_mode & 0o777, 0o600)
        info = subprocess.run(["openssl", "pkcs12", "-info", "-noout", "-in", os.path.join(certs, "script.p12"),
                               "-passin", "pass:p12pass"], capture_output=True, text=True)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("MAC:", info.stderr + info.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.folder.path, "escape.crt")))

    def test_callers_without_administrator_credentials_are_refused(self):
        brantix = ["AddUser", "DeleteUser", "AddDomain", "DeleteDomain", "AddAdminUser", "DeleteAdminUser",
                   "ModifyUser", "ModifyUserQuota", "ModifyUserRight", "ModifyDomainStorage", "ModifyDomainRight",
                   "ModifyDomainLimit", "AddUserAlias", "DeleteUserAlias", "AddDomainAlias", "DeleteDomainAlias",
                   "ModifyDomainSendRecv", "ModifyUserSendRecv", "ModifyUserStatus", "AddGroup", "ModifyGroup",
                   "DeleteGroup"]
        arity = {"AddUser": 3, "DeleteUser": 2, "AddDomain": 1, "DeleteDomain": 1, "AddAdminUser": 4,
                 "DeleteAdminUser": 1, "ModifyUser": 6, "ModifyUserQuota": 7, "ModifyUserRight": 10,
                 "ModifyDomainStorage": 5, "ModifyDomainRight": 9, "ModifyDomainLimit": 7, "AddUserAlias": 3,
                 "DeleteUserAlias": 2, "AddDomainAlias": 2, "DeleteDomainAlias": 1, "ModifyDomainSendRecv": 4,
                 "ModifyUserSendRecv": 7, "ModifyUserStatus": 3, "AddGroup": 6, "ModifyGroup": 6, "DeleteGroup": 2}
        files = {name: self.folder.read(name) for name in ("domain.cfg", "userauth.cfg", "mailgroup.cfg",
                                                           "adminuser.cfg")}
        s = Session(self.folder, BRANTIX)
        try:
            self.assertFalse(s.login("admin", "wrong"))
            for method in brantix:
                args = ["alice" if i == 0 else ("example.test" if i == 1 else "1") for i in range(arity[method])]
                self.assertEqual(s.status(method, *args), -4, method)
            self.assertEqual(s.call("ChangePassword", "alice", "", "", "new"), 1)  # the old one is needed
        finally:
            s.close()
        self.assertEqual(files, {name: self.folder.read(name) for name in files})
        s = Session(self.folder, TOBREL)
        try:
            for method, args in (("ReadDB", ["userauth.cfg"]), ("WriteDB", ["userauth.cfg"]),
                                 ("CreateCert", ["x.crt", "x.key", SUBJECT]),
                                 ("ExportPkcs12", ["x.crt", "x.key", "x.p12", "pw"])):
                self.assertEqual(s.status(method, *args), -4, method)
        finally:
            s.close()
        # A one-call run takes credentials from the environment only.
        refused = self.comhost(BRANTIX, "AddDomain", "third.test")
        self.assertEqual(refused.returncode, 3)
        env = dict(self.folder.env, ZQ_ADMIN_USER="admin", ZQ_ADMIN_PASSWORD="secret")
        done = subprocess.run([os.path.join(BIN_DIR, "ComHost"), BRANTIX, "AddDomain", "third.test"], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "0"))

    def test_a_login_without_a_recorded_program_folder_says_so(self):
        # A key store with the modules registered but no ProgPath, as a folder
        # set up by hand has it.
        etc = tempfile.mkdtemp(prefix="etc", dir=self.folder.path)
        env = dict(self.folder.env, ZQ_ETC=etc)
        subprocess.run([os.path.join(BIN_DIR, "ComHost"), "--register", os.path.join(BIN_DIR, "Brantix.so")],
                       env=env, check=True, timeout=60)
        # From any folder, the program folder itself too: its files are not taken for the recorded ones.
        for cwd in (None, self.folder.path):
            one = subprocess.run([os.path.join(BIN_DIR, "ComHost"), BRANTIX, "AddDomain", "fourth.test"],
                                 env=dict(env, ZQ_ADMIN_USER="admin", ZQ_ADMIN_PASSWORD="secret"), cwd=cwd,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(3, one.returncode, cwd)
            for text in ("program folder is not recorded", "ProgPath", etc):
                self.assertIn(text, one.stderr, cwd)
        process = subprocess.Popen([os.path.join(BIN_DIR, "ComHost"), BRANTIX, "--session"], env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        answer, _ = process.communicate(json.dumps({"login": ["admin", "secret"]}) + "\n", timeout=60)
        self.assertIn("program folder is not recorded", json.loads(answer)["error"])
        # With the folder recorded, a wrong password is only that.
        s = Session(self.folder, BRANTIX)
        try:
            self.assertEqual("login refused", s.request({"login": ["admin", "wrong"]})["error"])
        finally:
            s.close()
        self.assertNotIn("fourth.test", self.folder.read("domain.cfg"))


if __name__ == "__main__":
    unittest.main()
