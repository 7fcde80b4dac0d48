"""Values the admin protocol stores, sent raw as a hostile or careless client
would: out-of-range numbers, text that is not UTF-8 and a domain
administrator reaching past his domain's limits are refused, and the files
stay as they were."""
import os
import socket
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import AdminClient, escape  # noqa: E402

MIB = 1024 * 1024
STORE_FILES = ("userauth.cfg", "domain.cfg", "mailgroup.cfg", "adminuser.cfg", "service.cfg")


def account(name, domain, quota):
    return ("<item>\n<name>%s</name>\n<domain>%s</domain>\n<password>{md5}x</password>\n"
            "<mailquota>%d</mailquota>\n</item>\n" % (name, domain, quota))


class AdminValuesTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        dorvex.write_admin_users(cls.folder, "limited.test")
        # limited.test: mailboxes of 1 to 10 MiB, 25 MiB in all, at most 3 of them; two hold 10 MiB.
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>ours.test</domain>\n<type>1</type>\n"
                              "</item>\n<item>\n<domain>limited.test</domain>\n<type>0</type>\n"
                              "<maxmailboxquota>%d</maxmailboxquota>\n<minmailboxquota>%d</minmailboxquota>\n"
                              "<mailboxstorage>25600</mailboxstorage>\n<mailboxtotal>3</mailboxtotal>\n"
                              "<usedmailboxstorage>20480</usedmailboxstorage>\n<usedmailboxtotal>2</usedmailboxtotal>\n"
                              "</item>\n</domain>\n<domainalias/>\n</database>\n" % (10 * MIB, MIB))
        cls.folder.set_tables("userauth.cfg", "<database>\n<user>\n" + account("keep", "", MIB) +
                              account("a1", "limited.test", 10 * MIB) + account("a2", "limited.test", 10 * MIB) +
                              "</user>\n<useralias/>\n</database>\n")
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group>\n<item>\n<name>team</name>\n<domain></domain>\n"
                              "</item>\n</group>\n</database>\n")
        cls.start_server()
        cls.root = AdminClient(cls.port)
        cls.root.login("root", "rootpw")
        cls.dom = AdminClient(cls.port)
        cls.dom.login("dom", "dompw")

    def stored(self):
        return {name: self.folder.read(name) for name in STORE_FILES}

    def raw_result(self, admin, command, body):
        """A request whose field bytes are sent as they stand."""
        text = (b"<protocol>\r\n<command>" + command.encode() + b"</command>\r\n" + body +
                b"<cryptkey>" + admin.key.encode() + b"</cryptkey>\r\n</protocol>\r\n")
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as raw:
            with admin.context.wrap_socket(raw) as tls:
                tls.sendall(text)
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        return ET.fromstring(reply.decode()).findtext("result")

    def assert_refused(self, admin, command, fields):
        before = self.stored()
        self.assertEqual("failure", admin.result(command, *fields.items()), (command, fields))
        self.assertEqual(before, self.stored(), (command, fields))

    def test_numbers_out_of_range_are_refused_and_nothing_is_stored(self):
        new = {"name": "fresh", "domain": "", "password": "pw1"}
        cases = [
            ("1041110", dict(new, mailquota=-1)),
            ("1041110", dict(new, mailquota="abc")),
            ("1041110", dict(new, mailquota=10 ** 23)),
            ("1041110", dict(new, accountstatus=7)),
            ("1041110", dict(new, authtype=7)),
            ("1041110", dict(new, expiretime=-5)),
            ("1041110", dict(new, netstorecontrol=1, netstorequota=-100)),
            ("1041112", {"name": "keep", "domain": "", "mailquota": -1}),
            ("1041112", {"name": "keep", "domain": "", "accountstatus": 7}),
            ("1041112", {"name": "keep", "domain": "", "netstorequota": "12x"}),
            ("1031110", {"domain": "new.test", "type": 9}),
            ("1031112", {"domain": "limited.test", "maxmailboxquota": -1}),
            ("1051110", {"name": "crew", "domain": "", "sendmailright": -3}),
            ("1051112", {"name": "team", "domain": "", "sendmailright": 3}),
            ("12610", {"username": "boss", "password": "pw2", "usertype": 7}),
            ("12610", {"username": "boss", "password": "pw2", "usertype": 1, "adminrange": ""}),
            ("12610", {"username": "boss", "password": "pw2", "usertype": 1, "adminrange": " ; "}),
            ("12612", {"username": "dom", "adminrange": ""}),
            ("10214", {"smtp": [("port", 65536)]}),
            ("10214", {"smtp": [("port", -25)]}),
        ]
        for command, fields in cases:
            with self.subTest(command=command, fields=fields):
                self.assert_refused(self.root, command, fields)
        # The same requests within range pass.
        self.assertEqual("success", self.root.result("1041110", *dict(
            new, mailquota=2 * MIB, accountstatus=2, authtype=0, expiretime=4294967295, netstorecontrol=1,
            netstorequota=MIB).items()))
        self.assertEqual("success", self.root.result("1051110", name="crew", domain="", sendmailright=2))
        self.assertEqual("success", self.root.result("12610", username="boss", password="pw2", usertype=1,
                                                     adminrange="ours.test"))

    def test_text_that_is_not_utf8_is_refused(self):
        cases = [
            ("1041110", b"<name>bad</name><domain></domain><password>pw</password><fullname>\xff\xfe</fullname>"),
            ("1041112", b"<name>keep</name><domain></domain><description>caf\xe9</description>"),
            ("1041112", b"<name>keep</name><domain></domain><description>\xed\xa0\x80</description>"),
            ("1031112", b"<domain>ours.test</domain><description>\xc0\xaf</description>"),
            ("12610", b"<username>u8</username><password>pw</password><usertype>0</usertype>"
                      b"<description>\xf4\x90\x80\x80</description>"),
        ]
        for command, body in cases:
            with self.subTest(command=command, body=body):
                before = self.stored()
                self.assertEqual("failure", self.raw_result(self.root, command, body))
                self.assertEqual(before, self.stored())
        ok = "<name>keep</name><domain></domain><description>café ☕</description>".encode()
        self.assertEqual("success", self.raw_result(self.root, "1041112", ok))
        self.assertIn("café ☕", self.folder.read("userauth.cfg"))

    def test_domain_administrator_stays_within_his_domains_limits(self):
        limited = {"domain": "limited.test", "password": "pw3"}
        for fields in (dict(limited, name="q0", mailquota=0),           # no limit in a limited domain
                       dict(limited, name="q1", mailquota=512 * 1024),  # below the minimum
                       dict(limited, name="q2", mailquota=11 * MIB),    # above the maximum
                       dict(limited, name="q3", mailquota=6 * MIB)):    # beyond the free 5 MiB
            with self.subTest(fields=fields):
                self.assert_refused(self.dom, "1041110", fields)
        for fields in ({"name": "a1", "domain": "limited.test", "mailquota": 11 * MIB},
                       {"name": "a1", "domain": "limited.test", "mailquota": 0}):
            with self.subTest(fields=fields):
                self.assert_refused(self.dom, "1041112", fields)
        # Within the limits he works as before; a change that leaves the quota keeps passing.
        self.assertEqual("success", self.dom.result("1041112", name="a1", domain="limited.test", mailquota=8 * MIB))
        self.assertEqual("success", self.dom.result("1041110", name="q4", mailquota=7 * MIB, **limited))
        self.assertEqual("success", self.dom.result("1041112", name="a2", domain="limited.test", fullname="A"))
        # The fourth mailbox passes the count of three for nobody.
        self.assert_refused(self.dom, "1041110", dict(limited, name="q5", mailquota=MIB))
        self.assert_refused(self.root, "1041110", dict(limited, name="q5", mailquota=MIB))
        # His domain's limits are not his to lift.
        self.assertEqual("success", self.dom.result("1031112", domain="limited.test", mailboxtotal=0,
                                                    maxmailboxquota=0, description="d"))
        self.assertIn("<mailboxtotal>3</mailboxtotal>", self.folder.read("domain.cfg"))


if __name__ == "__main__":
    unittest.main()
