"""Stored password forms with real clients: every weaker stored form moves to
the salted one at the first right login over POP3, IMAP, SMTP AUTH, FTP and
the admin service, and every new password is stored salted whatever scheme
the request asks for."""
import ftplib
import imaplib
import os
import poplib
import smtplib
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import AdminClient  # noqa: E402

# "secret" in each of the older forms.
WEAK = {
    "popmd5": "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69",
    "imapsha1": "{SHA1}e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4",
    "smtpplain": "{plain}c2VjcmV0",
    "ftpdes": "{crypt}abNANd1rDfiNc",
    "ftpmd5crypt": "{crypt}$1$12345678$hj0uLpdidjPhbMMZeno8X/",
}


def salted(form):
    return form.startswith("{crypt}$y$") or form.startswith("{crypt}$6$")


class PasswordFormsTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp", "pop3", "imap4", "ftp")}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_admin_users(cls.folder, "example.test")
        dorvex.write_mail_domain(cls.folder, [])
        items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n<password>%s</password>\n"
                        "<netstorecontrol>1</netstorecontrol>\n</item>\n" % pair for pair in WEAK.items())
        cls.folder.set_tables("userauth.cfg", "<database>\n<user>\n%s</user>\n<useralias/>\n</database>\n" % items)
        for name in WEAK:
            os.makedirs(os.path.join(cls.folder.path, "store", name), exist_ok=True)
        cls.start_server()

    def stored(self, name, table="userauth.cfg", key="name"):
        root = ET.fromstring(self.folder.read(table))
        for item in root.iter("item"):
            if item.findtext(key) == name:
                return item.findtext("password")
        self.fail("no %s in %s" % (name, table))

    def pop3(self, user, password):
        client = dorvex.pop3_login(self.ports["pop3"], user, password)
        if client is None:
            return False
        try:
            client.quit()
        except (poplib.error_proto, OSError):
            client.close()
        return True

    def imap(self, user, password):
        client = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        try:
            client.login(user, password)
        except imaplib.IMAP4.error:
            client.shutdown()  # the server may have closed already
            return False
        client.logout()
        return True

    def smtp(self, user, password):
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.ehlo("client.test")
            try:
                client.login(user, password)
                return True
            except smtplib.SMTPAuthenticationError:
                return False

    def ftp(self, user, password):
        with ftplib.FTP() as client:
            client.connect("127.0.0.1", self.ports["ftp"], timeout=60)
            try:
                client.login(user, password)
                return True
            except ftplib.error_perm:
                return False

    def admin(self, user, password):
        reply = AdminClient(self.ports["admin"]).request("100", username=user, password=password, version="4.50626")
        return reply.findtext("result") == "success"

    def test_weak_forms_are_rehashed_at_the_first_right_login_of_every_service(self):
        # A wrong password changes nothing (few of them: the login throttle counts them).
        self.assertFalse(self.imap("imapsha1", "wrong"))
        self.assertEqual(WEAK["imapsha1"], self.stored("imapsha1"))
        cases = [(self.pop3, "popmd5"), (self.imap, "imapsha1"), (self.smtp, "smtpplain"),
                 (self.ftp, "ftpdes"), (self.ftp, "ftpmd5crypt")]
        for login, user in cases:
            with self.subTest(user=user):
                self.assertTrue(login(user, "secret"))
                form = self.stored(user)
                self.assertTrue(salted(form), form)
                self.assertTrue(login(user, "secret"))
                self.assertEqual(form, self.stored(user))
        self.assertFalse(self.pop3("popmd5", "Secret"))

        # Administrators too.
        self.assertTrue(self.stored("dom", "adminuser.cfg", "username").startswith("{md5}"))
        self.assertFalse(self.admin("dom", "wrong"))
        self.assertTrue(self.stored("dom", "adminuser.cfg", "username").startswith("{md5}"))
        self.assertTrue(self.admin("dom", "dompw"))
        self.assertTrue(salted(self.stored("dom", "adminuser.cfg", "username")))
        self.assertTrue(self.admin("dom", "dompw"))
        self.assertFalse(self.admin("dom", "dompW"))

    def test_new_passwords_are_salted_whatever_scheme_is_asked(self):
        root = dorvex.root_admin(self.ports["admin"])
        for scheme in (0, 1, 2, 3):
            name = "new%d" % scheme
            with self.subTest(scheme=scheme):
                self.assertEqual("success", root.result("1041110", name=name, domain="", password="pw%d" % scheme,
                                                        pwdencrypt=scheme))
                self.assertTrue(salted(self.stored(name)), self.stored(name))
                self.assertTrue(self.pop3(name, "pw%d" % scheme))
                self.assertEqual("success", root.result("1041112", name=name, domain="", password="changed",
                                                        pwdencrypt=scheme))
                self.assertTrue(salted(self.stored(name)), self.stored(name))
                self.assertTrue(self.imap(name, "changed"))
        self.assertEqual("success", root.result("12610", username="ops", password="opspw", usertype=0))
        self.assertTrue(salted(self.stored("ops", "adminuser.cfg", "username")))
        self.assertTrue(self.admin("ops", "opspw"))
        for secret in ("secret", "c2VjcmV0", "opspw", "changed"):
            self.assertNotIn(">%s<" % secret, self.folder.read("userauth.cfg") + self.folder.read("adminuser.cfg"))


if __name__ == "__main__":
    unittest.main()
