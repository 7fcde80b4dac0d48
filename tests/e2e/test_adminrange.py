"""What a domain administrator may do, enforced by the server on raw admin
requests (python's ssl and xml.etree as the client): his own domain only,
no domains, domain aliases or administrators of his own making, public
mailboxes and mail rules only where every mailbox they name is his; and
passwords that never come back and are never taken in their stored form."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import NO_RIGHT, AdminClient, md5_form  # noqa: E402

PLACEHOLDER = "********"


class AdminRangeTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {"admin": dorvex.free_port()}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_mail_domain(cls.folder, ["ann"])
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n"
                              + dorvex.item_markup(domain="example.test", type=1)
                              + dorvex.item_markup(domain="a.test", type=0, mailboxstorage=1000, description="old")
                              + dorvex.item_markup(domain="b.test", type=0)
                              + "</domain>\n<domainalias/>\n</database>\n")
        cls.folder.set_tables("monitor.cfg", "<database>\n<stakeout>\n</stakeout>\n<mailsign>\n</mailsign>\n</database>\n")
        cls.folder.set_tables("pubmbox.cfg", "<database>\n<pubmailbox>\n</pubmailbox>\n</database>\n")
        dorvex.write_admin_users(cls.folder, "a.test")
        cls.start_server()
        cls.root = dorvex.root_admin(cls.ports["admin"])
        cls.dom = AdminClient(cls.ports["admin"])
        cls.dom.login("dom", "dompw")

    def test_domains_aliases_accounts_and_groups_stay_in_range(self):
        dom = self.dom
        refused = [
            ("1031013", dict(domainname="b.test")),
            ("1031110", dict(domain="a2.test", type=0)),  # even a domain his range would name
            ("1031111", dict(domainname="a.test")),
            ("1031112", dict(domain="b.test", description="mine")),
            ("1061110", dict(aliasdomain="alias.test", realdomain="a.test")),
            ("1061111", dict(aliasdomain="alias.test")),
            ("1041110", dict(name="eve", domain="b.test", password="x")),
            ("1041013", dict(name="ann", domain="")),
            ("1051110", dict(name="team", domain="b.test", memberlist="x@a.test")),
            ("1071110", dict(aliasname="info", domain="b.test", realmailbox="x@b.test")),
            ("1191110", dict(groupdomain="b.test", groupname="team", address="x@a.test")),
        ]
        for command, fields in refused:
            self.assertEqual(NO_RIGHT, dom.result(command, **fields), command)
        self.assertNotIn("a2.test", self.folder.read("domain.cfg"))

        # His own domain: the open fields change, limits and defaults stay the system administrator's.
        self.assertEqual("success", dom.result("1031112", domain="a.test", description="mine",
                                               mailboxstorage=999999, maxmailboxquota=5, pop3control=1))
        domain = self.root.request("1031013", domainname="a.test")
        self.assertEqual(("mine", "1000"), (domain.findtext("description"), domain.findtext("mailboxstorage")))
        self.assertIn(domain.findtext("pop3control"), (None, "", "0"))
        self.assertEqual("success", dom.result("1031014"))
        self.assertEqual(["a.test"], [i.findtext("domain") for i in dom.request("1031015").iter("item")])

        # a.test holds 1000 KB in all: his mailboxes get quotas within it, never no limit.
        self.assertEqual("failure", dom.result("1041110", name="carl", domain="a.test", password="carlpw"))
        self.assertEqual("success", dom.result("1041110", name="carl", domain="a.test", password="carlpw",
                                               mailquota=100 * 1024))
        self.assertEqual("success", dom.result("1051110", name="team", domain="a.test",
                                               memberlist="carl@a.test;friend@far.test"))
        self.assertEqual("success", dom.result("1071110", aliasname="info", domain="a.test",
                                               realmailbox="carl@a.test"))

    def test_stored_password_forms_are_refused_and_never_sent_back(self):
        dom, root = self.dom, self.root
        # A domain administrator cannot set an account to a hash he knows.
        self.assertEqual("failure", dom.result("1041110", name="hash", domain="a.test", password=md5_form("x")))
        self.assertEqual("success", dom.result("1041110", name="dave", domain="a.test", password="davepw",
                                               mailquota=100 * 1024))
        self.assertEqual("failure", dom.result("1041112", name="dave", domain="a.test", password=md5_form("x")))
        # The system administrator's import of stored forms.
        self.assertEqual("success", root.result("1041110", name="imp", domain="a.test", password=md5_form("imppw")))
        self.assertIn(md5_form("imppw"), self.folder.read("userauth.cfg"))

        # Administrators: the list and the get carry the placeholder.
        self.assertEqual(NO_RIGHT, dom.result("12615"))
        self.assertEqual(NO_RIGHT, dom.result("12613", username="root"))
        self.assertEqual(NO_RIGHT, dom.result("12610", username="evil", password="x", usertype=0))
        self.assertEqual(NO_RIGHT, dom.result("12612", username="dom", usertype=0, adminrange=""))
        listing = root.request("12615")
        self.assertEqual({PLACEHOLDER}, {i.findtext("password") for i in listing.iter("item")})
        self.assertEqual(PLACEHOLDER, root.request("12613", username="dom").findtext("password"))
        self.assertEqual("failure", root.result("12610", username="ops", password=md5_form("x"), usertype=0))
        self.assertEqual("failure", root.result("12612", username="dom", password=md5_form("x")))
        # The placeholder or no password element keeps the stored one.
        self.assertEqual("success", root.result("12612", username="dom", password=PLACEHOLDER,
                                                description="first", usertype=1, adminrange="a.test"))
        self.assertEqual("success", root.result("12612", username="dom", description="second",
                                                usertype=1, adminrange="a.test"))
        again = AdminClient(self.ports["admin"])
        again.login("dom", "dompw")

        # His own password only, and never in stored form.
        self.assertEqual(NO_RIGHT, dom.result("12414", username="root", oldpassword="rootpw", newpassword="x"))
        self.assertEqual("failure", dom.result("12414", username="dom", oldpassword="dompw",
                                               newpassword=md5_form("x")))
        again.login("dom", "dompw")

    def pubmailbox(self, **fields):
        return [("item", list(fields.items()))]

    def test_public_mailboxes_are_his_only_when_every_right_is(self):
        dom, root = self.dom, self.root
        for lists in (dict(readlist="x@b.test;y@a.test"), dict(allowlist="@b.test"), dict(writelist="*"),
                      dict(readlist="x@*.test"), dict(readlist="")):
            self.assertEqual(NO_RIGHT, dom.result("13010", *self.pubmailbox(name="Refused", **lists)), lists)
        self.assertNotIn("Refused", self.folder.read("pubmbox.cfg"))
        self.assertEqual("success", dom.result("13010", *self.pubmailbox(
            name="Ours", maxcount=10, maxsize=1536, readlist="carl@a.test;@a.test")))
        self.assertEqual("success", root.result("13010", *self.pubmailbox(
            name="Shared", readlist="carl@a.test;x@b.test")))

        self.assertEqual(["Ours"], [i.findtext("name") for i in dom.request("13015").iter("item")])
        self.assertEqual(NO_RIGHT, dom.result("13012", *self.pubmailbox(name="Shared", readlist="carl@a.test")))
        self.assertEqual(NO_RIGHT, dom.result("13011", name="Shared"))
        self.assertEqual(NO_RIGHT, dom.result("13012", *self.pubmailbox(name="Ours", writelist="z@b.test")))

        # A change replaces the record whole; the limits come back as sent, to the byte.
        self.assertEqual(NO_RIGHT, dom.result("13012", *self.pubmailbox(name="Ours", maxsize=1536)))
        self.assertEqual("success", dom.result("13012", *self.pubmailbox(
            name="Ours", maxcount=10, maxsize=1536, readlist="carl@a.test;@a.test", writelist="carl@a.test")))
        ours = [i for i in dom.request("13015").iter("item") if i.findtext("name") == "Ours"][0]
        self.assertEqual(("10", "1536", "carl@a.test;@a.test", "carl@a.test"), tuple(ours.findtext(name) for name in (
            "maxcount", "maxsize", "readlist", "writelist")))
        self.assertEqual("success", dom.result("13011", name="Ours"))
        self.assertNotIn("<name>Ours</name>", self.folder.read("pubmbox.cfg"))
        self.assertIn("<name>Shared</name>", self.folder.read("pubmbox.cfg"))

    def test_mail_rules_are_his_only_when_every_mailbox_is(self):
        dom, root = self.dom, self.root
        for command, key, lists in (("1181110", "monitorid", ("monitoredmailbox", "sendmanagementmailbox",
                                                              "recvmanagementmailbox")),
                                    ("1181210", "mailsignid", ("needmailsignmailbox", "remotemanagementmailbox",
                                                               "localmanagementmailbox"))):
            own = {lists[0]: "carl@a.test", lists[1]: "boss@a.test", lists[2]: "*@a.test"}
            for change in ({lists[0]: "*"}, {lists[0]: "carl@*"}, {lists[0]: "carl@b.test"}, {lists[1]: "x@b.test"},
                           {lists[2]: "ann"}, {lists[0]: ""}):
                self.assertEqual(NO_RIGHT, dom.result(command, **{key: 100}, **dict(own, **change)), change)
            # Two rules confirmed in the same second get two ids.
            self.assertEqual("success", dom.result(command, **{key: 1700000000}, **own))
            self.assertEqual("success", dom.result(command, **{key: 1700000000}, **own))
            self.assertEqual("success", root.result(command, **{key: 1700000000}, **dict(own, **{lists[0]: "x@b.test"})))
            ids = [i.findtext(key) for i in root.request(command[:5] + "15").iter("item")]
            self.assertEqual(3, len(set(ids)), ids)
            mine = [i.findtext(key) for i in dom.request(command[:5] + "15").iter("item")]
            self.assertEqual(ids[:2], mine)
            other = ids[2]
            get, change, delete = (command[:5] + code for code in ("13", "12", "11"))
            self.assertEqual(NO_RIGHT, dom.result(get, **{key: other}))
            self.assertEqual(NO_RIGHT, dom.result(change, **{key: other, lists[0]: "carl@a.test"}))
            self.assertEqual(NO_RIGHT, dom.result(delete, **{key: other}))
            self.assertEqual(NO_RIGHT, dom.result(change, **{key: mine[0], lists[1]: "x@b.test"}))
            self.assertEqual("success", dom.result(change, **{key: mine[0], lists[1]: "chief@a.test"}))
            self.assertEqual("chief@a.test", dom.request(get, **{key: mine[0]}).findtext(lists[1]))
            # Deleting one of the two leaves the other.
            self.assertEqual("success", dom.result(delete, **{key: mine[0]}))
            self.assertEqual([mine[1], other], [i.findtext(key) for i in root.request(command[:5] + "15").iter("item")])


if __name__ == "__main__":
    unittest.main()
