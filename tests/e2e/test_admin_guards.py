"""Admin protocol logins and secrets against the real server: lock-outs by
other addresses, the SMS gateway password, over-long passwords and full names
and a domain administrator's view of the account list."""
import os
import socket
import ssl
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import AdminClient, escape  # noqa: E402

GATEWAY_PASS = "c2VjcmV0"  # base64 of "secret", as system.cfg keeps it


class AdminGuardTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        dorvex.write_admin_users(cls.folder, "other.test")
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>ours.test</domain>\n<type>1</type>\n"
                              "</item>\n<item>\n<domain>other.test</domain>\n<type>0</type>\n</item>\n</domain>\n"
                              "<domainalias/>\n</database>\n")
        # An older record of the primary domain carries no domain element at all.
        cls.folder.set_tables("userauth.cfg", "<database>\n<user>\n"
                              "<item>\n<name>bare</name>\n<password>{md5}x</password>\n</item>\n"
                              "<item>\n<name>empty</name>\n<domain></domain>\n<password>{md5}x</password>\n</item>\n"
                              "<item>\n<name>visitor</name>\n<domain>other.test</domain>\n<password>{md5}x</password>\n"
                              "</item>\n</user>\n<useralias/>\n</database>\n")
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        cls.folder.merge("system.cfg", "<database>\n<smssetup>\n<active>1</active>\n<usetype>0</usetype>\n"
                         "<item>\n<isp>gw</isp>\n<host>127.0.0.1</host>\n<port>80</port>\n<user>u</user>\n"
                         "<pass>%s</pass>\n</item>\n</smssetup>\n</database>\n" % GATEWAY_PASS)
        cls.folder.set_tables("smssetup.cfg", "<database>\n<smscgisetup>\n<item>\n<isp>gw</isp>\n</item>\n"
                              "</smscgisetup>\n</database>\n")
        cls.start_server()
        cls.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        cls.context.check_hostname = False
        cls.context.verify_mode = ssl.CERT_NONE

    def login_from(self, source, user, password):
        text = ("<protocol>\r\n<command>100</command>\r\n<username>%s</username><password>%s</password>"
                "<version>4.50626</version>\r\n</protocol>\r\n" % (escape(user), escape(password)))
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(source, 0)) as raw:
            with self.context.wrap_socket(raw) as tls:
                tls.sendall(text.encode())
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        return ET.fromstring(reply.decode()).findtext("result")

    def root(self):
        admin = AdminClient(self.port)
        admin.login("root", "rootpw")
        return admin

    def test_guesses_from_other_addresses_never_lock_root_out(self):
        # Three guesses from each of ten addresses: none of them waits yet.
        for host in range(1, 11):
            for attempt in range(3):
                self.assertEqual("Login failure! The username or password is error.",
                                 self.login_from("127.0.3.%d" % host, "root", "guess%d" % attempt))
        self.assertEqual("success", self.login_from("127.0.4.1", "root", "rootpw"))

    def test_sms_gateway_password_is_hidden_and_kept(self):
        admin = self.root()
        reply = admin.request("12713")
        self.assertEqual("success", reply.findtext("result"))
        self.assertEqual("********", reply.findtext("smssetup/item/pass"))
        self.assertNotIn(GATEWAY_PASS, ET.tostring(reply).decode())
        # The placeholder sent back keeps the stored password; the other values change.
        setup = ET.tostring(reply.find("smssetup")).decode().replace("<user>u</user>", "<user>v</user>")
        self.assertEqual("success", admin.exchange(
            "<protocol>\r\n<command>12714</command>\r\n%s<cryptkey>%s</cryptkey>\r\n</protocol>\r\n"
            % (setup, admin.key)).findtext("result"))
        stored = self.folder.read("system.cfg")
        self.assertIn("<pass>%s</pass>" % GATEWAY_PASS, stored)
        self.assertIn("<user>v</user>", stored)
        self.assertNotIn("********", stored)

    def test_passwords_longer_than_64_are_refused_when_set(self):
        admin = self.root()
        longest, too_long = "p" * 64, "q" * 65
        self.assertEqual("failure", admin.result("12610", username="long", password=too_long, usertype=0))
        self.assertEqual("failure", admin.result("12613", username="long"))
        self.assertEqual("success", admin.result("12610", username="limit", password=longest, usertype=0))
        self.assertEqual("success", self.login_from("127.0.0.1", "limit", longest))

        self.assertEqual("failure", admin.result("12414", username="limit", oldpassword=longest,
                                                 newpassword=too_long))
        self.assertEqual("success", self.login_from("127.0.0.1", "limit", longest))
        self.assertEqual("failure", admin.result("12612", username="limit", password=too_long))
        self.assertEqual("success", self.login_from("127.0.0.1", "limit", longest))

        self.assertNotEqual("success", admin.result("1041110", name="longpw", domain="", password=too_long))
        self.assertNotIn("longpw", self.folder.read("userauth.cfg"))
        self.assertEqual("success", admin.result("1041110", name="limitpw", domain="", password=longest))

    def test_a_full_name_longer_than_the_store_keeps_is_refused_never_cut(self):
        admin = self.root()
        self.assertEqual("failure", admin.result("1041110", name="bigname", domain="", password="pw",
                                                 fullname="n" * (10 << 20)))
        self.assertNotIn("bigname", self.folder.read("userauth.cfg"))
        self.assertEqual("success", admin.result("1041110", name="bigname", domain="", password="pw",
                                                 fullname="n" * 128))
        self.assertEqual("failure", admin.result("1041112", name="bigname", domain="", fullname="m" * 129))
        self.assertIn("<fullname>%s</fullname>" % ("n" * 128), self.folder.read("userauth.cfg"))

    def test_domain_administrator_sees_only_his_domains_accounts(self):
        dom = AdminClient(self.port)
        dom.login("dom", "dompw")
        names = sorted(item.findtext("name") for item in dom.request("1041015").iter("item"))
        self.assertEqual(["visitor"], names)
        names = sorted(item.findtext("name") for item in self.root().request("1041015").iter("item"))
        self.assertIn("bare", names)


if __name__ == "__main__":
    unittest.main()
