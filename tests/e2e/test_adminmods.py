"""Who has mail here, managed through the admin protocol: domains, an alias
domain, accounts, a user alias and a group are added by an independent client
(python's ssl and xml.etree); real SMTP and POP3 clients then use them."""
import os
import poplib
import smtplib
import socket
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import NO_RIGHT, AdminClient, md5_form  # noqa: E402


def port_open(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class AdminModulesTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp", "pop3")}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_admin_users(cls.folder, "other.test")
        cls.folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<bouncemailaddress></bouncemailaddress>\n"
                                       "</option>\n</smtpoption>\n</database>\n")
        cls.folder.set_tables("domain.cfg", "<database>\n<domain/>\n<domainalias/>\n</database>\n")
        cls.folder.set_tables("userauth.cfg", "<database>\n<user/>\n<useralias/>\n</database>\n")
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        cls.start_server()
        cls.admin = dorvex.root_admin(cls.ports["admin"])
        for domain, kind in (("ours.test", 1), ("other.test", 0)):
            assert cls.admin.result("1031110", domain=domain, type=kind, adminmailbox="boss@" + domain) == "success"

    def send(self, recipients, message_id):
        message = "Message-ID: <%s>\r\nSubject: %s\r\n\r\nhello\r\n" % (message_id, message_id)
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.ehlo("client.test")
            self.assertEqual(client.sendmail("sender@remote.example", recipients, message), {})

    def wait_for_message(self, mailbox, needle, timeout=60):
        """The content of the message in the mailbox's INBOX that holds needle."""
        inbox = os.path.join(self.folder.path, "store", mailbox, "INBOX")
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                names = [n for n in os.listdir(inbox) if not n.startswith(".")]
            except FileNotFoundError:
                names = []
            for name in names:
                with open(os.path.join(inbox, name), "rb") as f:
                    data = f.read()
                if needle in data:
                    return data
            time.sleep(0.05)
        self.fail("%r never reached %s" % (needle, mailbox))

    def test_objects_added_through_the_protocol_receive_mail(self):
        admin = self.admin
        self.assertEqual("success", admin.result("1061110", aliasdomain="alias.test", realdomain="other.test"))
        self.assertEqual("success", admin.result("1041110", name="ann", domain="other.test", password="annpw",
                                                 fullname="Ann", mailquota=1024000))
        self.assertEqual("success", admin.result("1041110", name="bob", domain="", password="bobpw"))
        self.assertEqual("success", admin.result("1071110", aliasname="info", domain="other.test",
                                                 realmailbox="ann@other.test"))
        self.assertEqual("success", admin.result("1051110", name="team", domain="other.test",
                                                 memberlist="ann@other.test;bob@ours.test"))
        reply = admin.request("1071110", aliasname="info", domain="other.test", realmailbox="x@other.test")
        self.assertEqual(("exist", "3"), (reply.findtext("result"), reply.findtext("existcode")))

        # The welcome mail comes from the domain's admin mailbox through the queue.
        welcome = self.wait_for_message("ann@other.test", b"boss@other.test")
        self.assertIn(b"ann@other.test", welcome)

        for number, recipient in enumerate(("ann@other.test", "ann@alias.test", "info@other.test")):
            self.send([recipient], "to-%d@test" % number)
            self.assertIn(b"Delivered-To: %s" % recipient.encode(),
                          self.wait_for_message("ann@other.test", b"<to-%d@test>" % number))
        self.send(["team@other.test"], "team@test")
        self.wait_for_message("ann@other.test", b"<team@test>")
        self.wait_for_message("bob", b"<team@test>")

        # The new user reads the mail by POP3.
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=30)
        try:
            pop.user("ann@other.test")
            pop.pass_("annpw")
            count, _ = pop.stat()
            self.assertGreaterEqual(count, 5)
        finally:
            pop.quit()

        # A quota change moves the domain's figures from the stored quota.
        self.assertEqual("success", admin.result("1041112", name="ann", domain="other.test", mailquota=2048000,
                                                 oldmailquota=1))
        domain = admin.request("1031013", domainname="other.test")
        self.assertEqual("2000", domain.findtext("usedmailboxstorage"))
        self.assertEqual("Ann", admin.request("1041013", name="ann", domain="other.test").findtext("fullname"))
        listing = ET.tostring(admin.request("1041015")).decode()
        self.assertNotIn(md5_form("annpw")[5:], listing)

        # Deleted with its folder: the account no longer logs in.
        mailbox = os.path.join(self.folder.path, "store", "ann@other.test")
        self.assertTrue(os.path.isdir(mailbox))
        self.assertEqual("success", admin.result("1041111", name="ann", domain="other.test"))
        self.assertFalse(os.path.exists(mailbox))
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=30)
        try:
            pop.user("ann@other.test")
            with self.assertRaises(poplib.error_proto):
                pop.pass_("annpw")
        finally:
            pop.close()
        domain = admin.request("1031013", domainname="other.test")
        self.assertEqual("0", domain.findtext("usedmailboxstorage"))
        self.assertEqual(None, admin.request("1071015").find("useralias/item"))

    def test_domain_administrator_is_refused_outside_his_range(self):
        dom = AdminClient(self.ports["admin"])
        dom.login("dom", "dompw")
        self.assertEqual(NO_RIGHT, dom.result("1041110", name="eve", domain="ours.test", password="x"))
        self.assertEqual(NO_RIGHT, dom.result("1041110", name="eve", password="x"))
        self.assertEqual(NO_RIGHT, dom.result("1031111", domainname="ours.test"))
        self.assertEqual(NO_RIGHT, dom.result("12610", username="evil", password="x", usertype=0))
        self.assertEqual(NO_RIGHT, dom.result("10217", ("smtp", [("action", 0)])))
        self.assertEqual("success", dom.result("1041110", name="carl", domain="other.test", password="x"))
        names = [item.findtext("domain") for item in dom.request("1031015").iter("item")]
        self.assertEqual(["other.test"], names)
        self.assertEqual("success", self.admin.result("1041111", name="carl", domain="other.test"))

    def test_a_service_is_stopped_and_started_again(self):
        admin = self.admin
        port = self.ports["pop3"]
        statuses = {child.tag: child.findtext("status") for child in admin.request("10213") if child.tag != "result"}
        self.assertEqual("1", statuses["pop3"])
        self.assertEqual("1", statuses["admin"])
        self.assertEqual("0", statuses["imap4"])
        self.assertEqual("success", admin.result("10217", ("pop3", [("action", 0)])))
        self.assertFalse(port_open(port))
        self.assertEqual("0", admin.request("10213").find("pop3").findtext("status"))
        self.assertEqual("success", admin.result("10217", ("POP3", [("action", 1)])))
        self.assertTrue(port_open(port))
        self.assertEqual("1", admin.request("10213").find("pop3").findtext("status"))
        # Saving the admin service with a restart answers over this connection; the new listener takes the next.
        record = [("bindip", "127.0.0.1"), ("port", self.ports["admin"]), ("autorun", 1), ("maxconnectnum", 50),
                  ("timeout", 60), ("action", 1)]
        self.assertEqual("success", admin.result("10214", ("admin", record)))
        self.assertEqual("1", admin.request("10213").find("admin").findtext("status"))
        log = self.folder.read("logs/system.log")
        self.assertIn("ADMIN server (Port: %d) start success." % self.ports["admin"], log)
        stop = log.index("POP3 server stop success.")
        self.assertIn("POP3 server (Port: %d) start success." % port, log[stop:])


if __name__ == "__main__":
    unittest.main()
