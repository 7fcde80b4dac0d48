"""The public address book as mail clients and administrators meet it: the
real Dorvex runs its slapd; accounts are changed and contacts kept through
the admin protocol by an independent client (python's ssl and xml.etree),
and ldapsearch reads the directory."""
import os
import socket
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import NO_RIGHT, AdminClient, escape, wait_for  # noqa: E402

BASE = "o=zanthquorvel"
ODD_NAME = 'Smith, "J" + Co=x'


def contact_item(cn, *fields, kind=1):
    """The markup of one contact: each value in an inner item, one per address for mail."""
    body = "<cn><item>%s</item></cn><type><item>%d</item></type>" % (escape(cn), kind)
    for name, value in fields:
        values = value if isinstance(value, list) else [value]
        body += "<%s>%s</%s>" % (name, "".join("<item>%s</item>" % escape(v) for v in values), name)
    return "<item>%s</item>" % body


@unittest.skipUnless(os.access("/usr/sbin/slapd", os.X_OK), "slapd is not installed")
class AddressBookTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "ldap", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_admin_users(cls.folder, "other.test")
        # Anonymous reading on, as for mail clients; the root password is made by the server.
        cls.folder.merge("system.cfg", "<database>\n<ldapinfo>\n<basedn>%s</basedn>\n<rootdn>%s</rootdn>\n"
                                       "<anonymous>1</anonymous>\n<rootpwd></rootpwd>\n</ldapinfo>\n</database>\n"
                         % (BASE, BASE))
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n"
                                       "</item>\n<item>\n<domain>other.test</domain>\n<type>0</type>\n</item>\n"
                                       "</domain>\n<domainalias/>\n</database>\n")
        cls.folder.set_tables("userauth.cfg", "<database>\n<user/>\n<useralias/>\n</database>\n")
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        cls.start_server()
        # The directory counts as running once the start sequence is through.
        wait_for(lambda: "Check Ldap Daemon start" in cls.folder.read("logs/system.log"), "the start sequence")
        cls.admin = dorvex.root_admin(cls.ports["admin"])

    def ldap(self, program, *args):
        options = ["-LLL", "-o", "ldif-wrap=no"] if program == "ldapsearch" else []
        result = subprocess.run([program, "-x", *options, "-H", "ldap://127.0.0.1:%d" % self.ports["ldap"], *args],
                                capture_output=True, timeout=30, text=True)
        return result

    def search(self, filter_text, *attributes):
        """What an anonymous mail client sees."""
        result = self.ldap("ldapsearch", "-b", BASE, filter_text, *attributes)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def reset_mark(self):
        with open(os.path.join(self.folder.path, "ldap", "data", "last"), "w") as f:
            f.write("0")
        return int(time.time())

    def assert_mark_since(self, start):
        mark = self.folder.read("ldap/data/last")
        self.assertGreaterEqual(int(mark), start)

    def contacts(self, command, body):
        text = "<protocol>\r\n<command>%s</command>\r\n%s<cryptkey>%s</cryptkey>\r\n</protocol>\r\n" % (
            command, body, self.admin.key)
        return self.admin.exchange(text)

    def test_directory_checks_the_salted_crypt_form(self):
        self.assertEqual("success", self.admin.result("1041110", name="cal", domain="", password="calpw",
                                                      pwdencrypt=3, publicinfo=1))
        self.assertRegex(self.folder.read("userauth.cfg"), r"<password>\{crypt\}\$[6y]\$")
        wait_for(lambda: "dn: uid=cal," in self.search("(uid=cal)"), "the entry of cal")
        self.assertEqual(0, self.ldap("ldapwhoami", "-D", "uid=cal,%s" % BASE, "-w", "calpw").returncode)
        self.assertNotEqual(0, self.ldap("ldapwhoami", "-D", "uid=cal,%s" % BASE, "-w", "calPW").returncode)

    def test_public_account_follows_its_account(self):
        admin = self.admin
        start = self.reset_mark()
        self.assertEqual("success", admin.result("1041110", name="ann", domain="", password="annpw",
                                                 fullname="Ann Example", officephone="555 1234", publicinfo=1))
        entry = self.search("(uid=ann)", "*", "userPassword")
        self.assertIn("dn: uid=ann,%s\n" % BASE, entry)
        self.assertIn("cn: ann\n", entry)
        self.assertIn("mail: ann@example.test\n", entry)
        self.assertIn("sn: Ann Example\n", entry)
        self.assertIn("telephoneNumber: 555 1234\n", entry)
        self.assertNotIn("userPassword", entry)
        self.assert_mark_since(start)
        # Mail clients may bind as the account with its own password.
        self.assertEqual(0, self.ldap("ldapwhoami", "-D", "uid=ann,%s" % BASE, "-w", "annpw").returncode)
        self.assertNotEqual(0, self.ldap("ldapwhoami", "-D", "uid=ann,%s" % BASE, "-w", "wrong").returncode)

        start = self.reset_mark()
        self.assertEqual("success", admin.result("1041112", name="ann", domain="", fullname="Ann Changed",
                                                 officephone=""))
        entry = self.search("(uid=ann)")
        self.assertIn("sn: Ann Changed\n", entry)
        self.assertNotIn("telephoneNumber", entry)
        self.assert_mark_since(start)

        start = self.reset_mark()
        self.assertEqual("success", admin.result("1041112", name="ann", domain="", publicinfo=0))
        self.assertEqual("", self.search("(uid=ann)"))
        self.assert_mark_since(start)
        self.assertEqual("success", admin.result("1041112", name="ann", domain="", publicinfo=1))
        self.assertIn("sn: Ann Changed\n", self.search("(uid=ann)"))

        # Another domain's account is named with its address; a private one is not listed.
        self.assertEqual("success", admin.result("1041110", name="bob", domain="other.test", password="bobpw",
                                                 publicinfo=1))
        self.assertEqual("success", admin.result("1041110", name="eve", domain="", password="evepw",
                                                 publicinfo=0))
        self.assertIn("mail: bob@other.test\n", self.search("(uid=bob@other.test)"))
        self.assertEqual("", self.search("(uid=eve)"))

        start = self.reset_mark()
        self.assertEqual("success", admin.result("1041111", name="ann", domain=""))
        self.assertEqual("", self.search("(uid=ann)"))
        self.assert_mark_since(start)
        self.assertEqual("success", admin.result("1041111", name="bob", domain="other.test"))
        self.assertEqual("", self.search("(mail=bob@other.test)"))
        # A bound account reads the others' entries, but no password but its own.
        for name in ("fay", "gus"):
            self.assertEqual("success", admin.result("1041110", name=name, domain="", password=name + "pw",
                                                     publicinfo=1))
        result = self.ldap("ldapsearch", "-D", "uid=fay,%s" % BASE, "-w", "faypw", "-b", BASE,
                           "(uid=gus)", "*", "userPassword")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("mail: gus@example.test\n", result.stdout)
        self.assertNotIn("userPassword", result.stdout)

    def listed_contact(self, name):
        reply = self.contacts("12915", "")
        self.assertEqual("success", reply.findtext("result"))
        self.assertIsNotNone(reply.findtext("wabmark"))
        for item in reply.findall("account/item"):
            if item.findtext("cn/item") == name:
                return item
        return None

    def test_extra_contact_is_added_listed_changed_and_deleted(self):
        item = contact_item(ODD_NAME, ("sn", "Smith <&> Sons"), ("mail", ["j@far.test", "k@far.test"]),
                            ("telephonenumber", "111"))
        start = self.reset_mark()
        self.assertEqual("success", self.contacts("12910", "<account>%s</account>\r\n" % item).findtext("result"))
        self.assert_mark_since(start)
        self.assertEqual("86", self.contacts("12910", "<account>%s</account>\r\n" % item).findtext("result"))
        listed = self.listed_contact(ODD_NAME)
        self.assertIsNotNone(listed)
        self.assertEqual("Smith <&> Sons", listed.findtext("sn/item"))
        self.assertEqual(["j@far.test", "k@far.test"], sorted(i.text for i in listed.findall("mail/item")))
        self.assertIn("telephoneNumber: 111\n", self.search("(cn=Smith*)"))

        changed = contact_item(ODD_NAME, ("sn", "Smith"), ("telephonenumber", "222"))
        self.assertEqual("success", self.contacts("12912", "<account>%s</account>\r\n" % changed).findtext("result"))
        entry = self.search("(cn=Smith*)")
        self.assertIn("telephoneNumber: 222\n", entry)
        self.assertNotIn("mail:", entry)
        self.assertEqual("87", self.contacts("12912", "<account>%s</account>\r\n"
                                             % contact_item("Nobody")).findtext("result"))

        # A domain administrator reads the book but does not change it.
        dom = AdminClient(self.ports["admin"])
        dom.login("dom", "dompw")
        self.assertEqual(NO_RIGHT, dom.result("12911", cn=ODD_NAME))
        self.assertEqual("success", dom.result("12915"))

        start = self.reset_mark()
        reply = self.contacts("12911", "<cn>%s</cn>\r\n<sys></sys>\r\n" % escape(ODD_NAME))
        self.assertEqual("success", reply.findtext("result"))
        self.assertEqual("", self.search("(cn=Smith*)"))
        self.assertIsNone(self.listed_contact(ODD_NAME))
        self.assert_mark_since(start)

    def test_mail_client_reads_the_book_over_imap(self):
        self.assertEqual("success", self.admin.result("1041110", name="ivy", domain="", password="ivypw",
                                                      publicinfo=1))
        s = socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rwb")
        self.addCleanup(f.close)
        f.readline()
        f.write(b"l LOGIN ivy ivypw\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"l OK LOGIN OK.\r\n")
        reply = ET.fromstring(dorvex.quendrix(f, b"w1", b"<protocol>\n<command>getwab</command>\n</protocol>"))
        self.assertEqual("success", reply.findtext("result"))
        mails = [item.findtext("mail/item") for item in reply.findall("sysaccount/item")]
        self.assertIn("ivy@example.test", mails)
        reply = ET.fromstring(dorvex.quendrix(f, b"w2", b"<protocol>\n<command>getwabmark</command>\n</protocol>"))
        self.assertEqual("success", reply.findtext("result"))
        self.assertEqual(self.folder.read("ldap/data/last"), reply.findtext("wabmark"))


if __name__ == "__main__":
    unittest.main()
