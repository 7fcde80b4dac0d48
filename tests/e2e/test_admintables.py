"""The server's own tables and settings through raw admin requests (python's
ssl and xml.etree as the client): scheduled tasks, outside POP3 accounts and
ETRN servers that the scheduler's tasks use at their next run, secrets that
never come back, settings saves that keep what they do not send, the virus
test mail and the test SMS, and names from requests that stay inside their
folders. Domain administrators reach none of it."""
import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import NO_RIGHT, AdminClient, wait_for  # noqa: E402
from pop3fake import Pop3Fake  # noqa: E402

PLACEHOLDER = "********"
# Direct delivery routes: domain:host:port:auth:user:password:from, joined by ";".
ROUTES = "r.test:127.0.0.1:2525:1:u:{BASE64}cnB3:f@r.test;s.test:127.0.0.2:25:0::"
EXISTS = "The record has existed"

# Reports every file of the folder it is given that holds the test signature.
SCANNER = """import os, sys
found = []
for root, _, files in os.walk(sys.argv[-1]):
    for name in files:
        with open(os.path.join(root, name), "rb") as f:
            if b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE" in f.read():
                found.append(name)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "scanned"), "a") as f:
    f.write(";".join(found) + "\\n")
for name in found:
    print("%s: Eicar-Test-Signature FOUND" % name)
"""


def antivirus(folder, found):
    return [("active", 1), ("usetype", 0), ("waittimeout", 60), ("exepath", "/usr/bin/python3"),
            ("commandline", os.path.join(folder.path, "scanner.py") + " %TEMPDIR%"), ("found", found)]


class AdminTablesTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder = dorvex.ProgramFolder()
        folder.env["DORVEX_SCHEDULER_TICK_MS"] = "200"
        cls.ports = {"admin": dorvex.free_port()}
        folder.write_service_cfg(cls.ports)
        dorvex.write_mail_domain(folder, ["ann"])
        folder.write("scanner.py", SCANNER)
        folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n<proxypass>{BASE64}cHJveHlwdw==</proxypass>\n"
            "</internet>\n<smtpoption>\n<option>\n<remotetimeout>10</remotetimeout>\n</option>\n"
            "<relay>\n<relayauthpassword>relaypw</relayauthpassword>\n</relay>\n"
            "<domaindelivery>\n<domainhost>%s</domainhost>\n</domaindelivery>\n</smtpoption>\n"
            "<backup>\n<databackup>\n<enabledatabackup>0</enabledatabackup>\n<backupfilename>%%Y</backupfilename>\n"
            "<lastbackuptime>12345</lastbackuptime>\n</databackup>\n</backup>\n"
            "<advanced>\n<parameter>\n<servicebanner>old</servicebanner>\n<enablebackup>1</enablebackup>\n"
            "<localbackupto>keep@example.test</localbackupto>\n</parameter>\n</advanced>\n"
            "<smssetup>\n<active>1</active>\n<usetype>1</usetype>\n<mobile>5550100</mobile>\n</smssetup>\n"
            "</database>\n") % ROUTES)
        # Tables missing: the first record makes them.
        folder.write("gateway.cfg", "<database>\n</database>\n")
        folder.write("scheduler.cfg", "<database>\n</database>\n")
        for name in ("system.cfg", "gateway.cfg"):
            os.chmod(os.path.join(folder.path, name), 0o600)
        dorvex.write_admin_users(folder, "example.test")
        cls.start_server(output="dorvex.out")
        cls.admin = dorvex.root_admin(cls.ports["admin"])

    def log(self):
        return self.folder.read("logs/system.log")

    def run_task(self, name, action, finish):
        self.assertEqual("success", self.admin.result("11110", name=name, useras=0, closeras=0, enable=1, type=0,
                                                      actiontime=int(time.time()) - 1, lastruntime="",
                                                      action=action))
        wait_for(lambda: finish % name in self.log(), "the run of " + name, 120)

    def test_scheduled_tasks_keep_their_interval_and_refuse_what_cannot_run(self):
        admin = self.admin
        task = dict(name="cleanup <&>", useras=0, closeras=0, enable=0, type=1, actiontime=90, lastruntime="",
                    deaddays=30, action=4, starttime="", endtime="", workday="", folder="111111", unused=0)
        self.assertEqual("success", admin.result("11110", **task))
        self.assertEqual(EXISTS, admin.result("11110", **task))
        self.assertEqual("90", admin.request("11113", name="cleanup <&>").findtext("actiontime"))
        for change in (dict(action=9), dict(action=""), dict(action="4x"), dict(actiontime=0)):
            self.assertEqual("failure", admin.result("11110", **dict(task, name="bad", **change)), change)
            self.assertEqual("failure", admin.result("11112", name="cleanup <&>", **change), change)
        self.assertEqual("failure", admin.result("11110", **dict(task, name="x" * 33)))
        self.assertEqual("success", admin.result("11110", **dict(task, name="É" * 32, deaddays=0)))
        self.assertEqual("success", admin.result("11111", name="É" * 32))
        items = [i for i in admin.request("11115").findall("item") if i.findtext("deaddays")]
        self.assertEqual([("cleanup <&>", "90", "4")],
                         [(i.findtext("name"), i.findtext("actiontime"), i.findtext("action")) for i in items])
        self.assertEqual("success", admin.result("11112", name="cleanup <&>", actiontime=8640000))
        self.assertEqual("8640000", admin.request("11113", name="cleanup <&>").findtext("actiontime"))
        self.assertEqual("success", admin.result("11111", name="cleanup <&>"))
        self.assertEqual([], [i.findtext("name") for i in admin.request("11115").findall("item")
                              if i.findtext("name") == "cleanup <&>"])

    def test_outside_pop3_accounts_are_collected_without_restart(self):
        admin = self.admin
        outside = os.path.join(self.folder.path, "outside")
        os.makedirs(os.path.join(outside, "mail"))
        with open(os.path.join(outside, "mail", "u1"), "wb") as f:
            f.write(b"From: x@outside.test\r\nTo: ann@example.test\r\nSubject: collected\r\n\r\nHello.\r\n")
        fake = Pop3Fake(outside, "carl", "carlpw")
        self.addCleanup(fake.stop)
        account = dict(pop3id=1700000000, username="carl", password="carlpw", host="127.0.0.1", port=fake.port,
                       timeout=30, enable=1, savecopy=0, deliverytype=0, deliveryaddr="ann@example.test",
                       errordeal=0)
        # Two accounts confirmed in one second: two ids.
        self.assertEqual("success", admin.result("11210", **account))
        self.assertEqual("success", admin.result("11210", **dict(account, username="dave", enable=0)))
        self.assertEqual(EXISTS, admin.result("11210", **dict(account, pop3id=1)))
        items = admin.request("11215").findall("item")
        ids = {i.findtext("username"): i.findtext("pop3id") for i in items}
        self.assertEqual(["carl", "dave"], sorted(ids))
        self.assertNotEqual(ids["carl"], ids["dave"])
        self.assertEqual({PLACEHOLDER}, {i.findtext("password") for i in items})
        self.assertEqual(PLACEHOLDER, admin.request("11213", pop3id=ids["carl"]).findtext("password"))
        # The placeholder sent back, or no password at all, keeps the stored one.
        self.assertEqual("success", admin.result("11212", pop3id=ids["carl"], password=PLACEHOLDER, timeout=20))
        self.assertEqual("success", admin.result("11212", pop3id=ids["dave"], timeout=20))
        self.assertEqual("success", admin.result("11211", pop3id=ids["dave"]))
        self.assertEqual(["carl"], [i.findtext("username") for i in admin.request("11215").findall("item")])
        stored = self.folder.read("gateway.cfg")
        self.assertIn("<password>carlpw</password>", stored)
        self.assertEqual(0o600, stat.S_IMODE(os.stat(os.path.join(self.folder.path, "gateway.cfg")).st_mode))

        self.run_task("collect", 1, "It is finish that receiving system pop3 mail. scheduler: %s")
        self.assertIn("Success. Host: 127.0.0.1, UserName: carl, Receive Num: 1", self.log())

    def test_etrn_servers_are_used_without_restart(self):
        admin = self.admin
        server = dict(domain="a.test;b.test", host="127.0.0.9", description="relay", timeout=5, enable=1,
                      isauth=1, authuser="etrn", authpassword="etrnpw")
        self.assertEqual("success", admin.result("11310", **server))
        self.assertEqual(EXISTS, admin.result("11310", **server))
        self.assertEqual(PLACEHOLDER, admin.request("11313", domain="a.test;b.test").findtext("authpassword"))
        self.assertEqual({PLACEHOLDER}, {i.findtext("authpassword") for i in admin.request("11315").iter("item")})
        self.assertEqual("success", admin.result("11312", domain="a.test;b.test", authpassword=PLACEHOLDER,
                                                 description="changed"))
        self.assertIn("<authpassword>etrnpw</authpassword>", self.folder.read("gateway.cfg"))
        self.run_task("etrn", 2, "It is finish that downloading ETRN mail. scheduler: %s")
        self.assertRegex(self.log(), r"\[SYSTEM ETRN\] (Success|Error: .*), Host: 127\.0\.0\.9")

    def test_secrets_stay_and_values_stay_values(self):
        admin = self.admin
        smtp = admin.request("1081013")
        self.assertEqual(PLACEHOLDER, smtp.findtext("relay/relayauthpassword"))
        routes = smtp.findtext("domaindelivery/domainhost")
        self.assertEqual(ROUTES.replace("{BASE64}cnB3", PLACEHOLDER), routes)
        hostile = "x</option><relay>y"
        self.assertEqual("success", admin.result(
            "1081014", ("option", [("remotetimeout", "10"), ("servicebanner", hostile)]),
            ("relay", [("relayauthpassword", PLACEHOLDER)]), ("domaindelivery", [("domainhost", routes)])))
        smtp = admin.request("1081013")
        self.assertEqual(hostile, smtp.findtext("option/servicebanner"))
        stored = self.folder.read("system.cfg")
        self.assertEqual(1, stored.count("<relay>"))
        self.assertIn("<relayauthpassword>relaypw</relayauthpassword>", stored)
        self.assertIn("<domainhost>%s</domainhost>" % ROUTES, stored)
        # Only the option groups, holding texts, go into the section.
        self.assertEqual("failure", admin.result("1081014", ("internet", [("onlinemode", 0)])))
        self.assertEqual("failure", admin.exchange(
            "<protocol><command>1081014</command><option><bouncemailaddress><x>1</x></bouncemailaddress></option>"
            "<cryptkey>%s</cryptkey></protocol>" % admin.key).findtext("result"))
        self.assertEqual(stored, self.folder.read("system.cfg"))
        self.assertEqual(PLACEHOLDER, admin.request("11013").findtext("proxypass"))
        self.assertEqual(0o600, stat.S_IMODE(os.stat(os.path.join(self.folder.path, "system.cfg")).st_mode))

    def test_settings_saves_keep_what_they_do_not_send(self):
        admin = self.admin
        self.assertEqual("success", admin.result("11514", ("databackup", [("enabledatabackup", 1),
                                                                          ("intervaltime", 7)])))
        backup = admin.request("11513")
        self.assertEqual(("1", "7", "12345", "%Y"), tuple(backup.findtext("databackup/" + name) for name in (
            "enabledatabackup", "intervaltime", "lastbackuptime", "backupfilename")))
        self.assertEqual("success", admin.result("1181014", ("parameter", [("servicebanner", "new banner")])))
        parameter = admin.request("1181013").find("parameter")
        self.assertEqual(("new banner", "1", "keep@example.test"), tuple(parameter.findtext(name) for name in (
            "servicebanner", "enablebackup", "localbackupto")))

    def test_virus_test_mail_and_test_sms(self):
        admin = self.admin
        self.assertEqual("success", admin.result("12514", ("antivirussetup", antivirus(self.folder, "FOUND"))))
        self.assertEqual("success", admin.result("12516"))
        self.assertIn("eicar.com", self.folder.read("scanned"))
        self.assertEqual("success", admin.result("12514", ("antivirussetup", antivirus(self.folder, "NOT SEEN"))))
        # A failed test says why instead of a bare "failure".
        self.assertEqual("the anti-virus program does not find the test virus", admin.result("12516"))

        # Modem mode queues the text for the modem.
        self.assertEqual("success", admin.result("12716"))
        queued = wait_for(lambda: [i for i in admin.request("13115").iter("item")
                                   if i.findtext("sendto") == "5550100"], "the test SMS in the SMS queue")
        self.assertEqual(1, len(queued))
        # Gateway mode without a gateway for the number sends nothing.
        self.assertEqual("success", admin.result("12714", ("smssetup", [("active", 1), ("usetype", 0),
                                                                         ("mobile", "5550100")])))
        self.assertEqual("failure", admin.result("12716"))

    def test_names_from_requests_stay_inside_their_folders(self):
        admin = self.admin
        before = self.folder.read("system.cfg")
        for name in ("../system.cfg", "system.cfg", "smtp.log/../../system.cfg", ".smtp.log", "smtp.cfg.log"):
            self.assertEqual("failure", admin.request("1171013", filename=name).findtext("result"), name)
            self.assertEqual("failure", admin.request("1171015", filename=name).findtext("result"), name)
            self.assertEqual("failure", admin.result("1171116", filename=name), name)
            self.assertEqual("failure", admin.result("1171111", filename=name), name)
        for name in ("../system.cfg", "system.cfg"):
            self.assertEqual("failure", admin.result("11511", backupfilename=name), name)
            self.assertEqual("failure", admin.result("11512", backupfilename=name), name)
            self.assertEqual("", admin.request("12013", mailid=name).findtext("content") or "", name)
            self.assertEqual("failure", admin.result("12011", mailid=name), name)
            self.assertEqual("failure", admin.result("13111", vexoid=name), name)
        self.assertEqual(before, self.folder.read("system.cfg"))
        self.assertIn("system.log", admin.request("1171015", filename="system").findtext("backupfilelist"))

    def test_domain_administrator_reaches_none_of_it(self):
        dom = AdminClient(self.ports["admin"])
        dom.login("dom", "dompw")
        for command in ("10213", "10915", "11013", "11014", "11115", "11110", "11215", "11315", "11513", "11510",
                        "11615", "1171013", "1171015", "1181013", "1181014", "1181018", "12015", "12016", "12113",
                        "12513", "12516", "12713", "12716", "12815", "13115", "13116"):
            self.assertEqual(NO_RIGHT, dom.result(command, name="x", filename="smtp.log"), command)


if __name__ == "__main__":
    unittest.main()
