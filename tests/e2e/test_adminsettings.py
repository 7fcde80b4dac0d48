"""Settings, logs, the mail queue, backups, certificates and statistics,
managed by an independent admin client (python's ssl and xml.etree) while
real SMTP clients and openssl s_client use the server."""
import os
import re
import smtplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import wait_for  # noqa: E402


def message(tag):
    return "Subject: %s\r\nMessage-ID: <%s@client.test>\r\n\r\nbody of %s\r\n" % (tag, tag, tag)


class AdminSettingsTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp", "smtpssl", "imap4ssl")}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_mail_domain(cls.folder, ["ann", "bob"])
        dorvex.write_dead_route(cls.folder)
        dorvex.write_admin_users(cls.folder)
        cls.start_server()
        cls.admin = dorvex.root_admin(cls.ports["admin"])

    def send(self, recipients, tag):
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.ehlo("client.test")
            return client.sendmail("ann@example.test", recipients, message(tag))

    def test_smtp_options_take_effect_for_the_next_session(self):
        reply = self.admin.request("1081013")
        self.assertEqual("success", reply.findtext("result"))
        self.assertEqual("10", reply.findtext("option/remotetimeout"))
        self.assertEqual("success", self.admin.result(
            "1081014", ("option", [("remotetimeout", "10"), ("maxrcpttocount", "1")])))
        self.assertEqual("1", self.admin.request("1081013").findtext("option/maxrcpttocount"))
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.ehlo("client.test")
            client.mail("ann@example.test")
            self.assertEqual(250, client.rcpt("ann@example.test")[0])
            self.assertEqual(452, client.rcpt("bob@example.test")[0])
        self.assertEqual("success", self.admin.result("1081014", ("option", [("remotetimeout", "10")])))
        # The other sections of system.cfg are as they were.
        self.assertIn("<domainhost>dead.test:", self.folder.read("system.cfg"))

    def test_log_files_are_listed_and_read_by_bare_names(self):
        self.send(["ann@example.test"], "logged")
        listing = self.admin.exchange(
            "<protocol><command>1171015</command><filename>smtp</filename><cryptkey>%s</cryptkey></protocol>"
            % self.admin.key)
        self.assertIn("smtp.log", listing.findtext("backupfilelist").split(";"))
        content = self.admin.request("1171013", filename="smtp.log").findtext("content")
        self.assertIn("client.test", content)
        for name in ("../system.cfg", "../../etc/passwd", "logs/../system.cfg"):
            reply = self.admin.request("1171013", filename=name)
            self.assertEqual("failure", reply.findtext("result"), name)
            self.assertEqual("", reply.findtext("content") or "", name)
        # The session key is never logged.
        self.assertNotIn(self.admin.key, self.folder.read("logs/admin.log"))

    def test_a_waiting_message_is_listed_read_and_deleted(self):
        self.assertEqual({}, self.send(["gone@dead.test"], "waiting"))

        def waiting():
            items = self.admin.request("12015").findall("mailqueue/item")
            return [i for i in items if i.findtext("rcptto") == "gone@dead.test" and i.findtext("flag") == "1"]
        item = wait_for(waiting, "the message to wait for its retry")[0]
        mail_id = item.findtext("mailid")
        content = self.admin.request("12013", mailid=mail_id).findtext("content")
        self.assertIn("Subject: waiting", content)
        self.assertEqual("success", self.admin.result("12011", mailid=mail_id))
        self.assertEqual([], waiting())
        self.assertEqual("failure", self.admin.result("12011", mailid="../status/" + mail_id))

    def test_configuration_backup_is_made_and_listed(self):
        reply = self.admin.request("11510", backuptype=0, backupfilename="%Y%m%d-%H%M%S")
        self.assertEqual("success", reply.findtext("result"))
        names = [entry.rsplit(":", 1)[0] for entry in reply.findtext("backupfilelist").split(";")]
        made = [n for n in names if n.endswith("_conf.zip")]
        self.assertTrue(made)
        self.assertEqual("failure", self.admin.request("11510", backupfilename="../%Y").findtext("result"))
        self.assertEqual("failure", self.admin.result("11511", backupfilename="../system.cfg"))
        self.assertTrue(os.path.exists(os.path.join(self.folder.path, "system.cfg")))

    def presented_certificate(self, port):
        result = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-showcerts"],
                                input=b"", capture_output=True, timeout=60)
        pem = re.search(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", result.stdout, re.S)
        self.assertIsNotNone(pem, result.stdout + result.stderr)
        return pem.group(0).decode()

    def test_a_new_certificate_is_presented_at_once(self):
        reply = self.admin.request("12810", type=1, catype=0, country="US", org="Example",
                                   cn="mail.e2e.test;DNS:alt.e2e.test")
        self.assertEqual("success", reply.findtext("result"))
        names = [i.findtext("name") for i in self.admin.request("12815").findall("item")]
        new = [n for n in names if n.startswith("server") and n != "server"][0]
        self.assertEqual("success", self.admin.result("12819", name=new))
        exported = self.admin.request("12821", name=new, exporttype=1).findtext("content")
        for port in (self.ports["imap4ssl"], self.ports["smtpssl"]):
            self.assertEqual(exported.strip(), self.presented_certificate(port).strip())
        text = subprocess.run(["openssl", "x509", "-noout", "-text"], input=exported.encode(),
                              capture_output=True, check=True).stdout.decode()
        self.assertIn("DNS:mail.e2e.test", text)
        self.assertIn("DNS:alt.e2e.test", text)
        self.assertIn("sha256WithRSAEncryption", text)
        self.assertIn("(2048 bit)", text)
        self.assertIn("Version: 3", text)
        # TLS 1.2 offers forward-secret AEAD suites only.
        weak = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.ports["imap4ssl"],
                               "-tls1_2", "-cipher", "AES128-SHA:ECDHE-RSA-AES128-SHA"],
                              input=b"", capture_output=True, timeout=60)
        self.assertNotEqual(0, weak.returncode)
        # The private key leaves only when asked for by a system administrator.
        key = self.admin.request("12821", name=new, exporttype=2).findtext("content")
        self.assertIn("PRIVATE KEY", key)
        self.assertEqual("0o600", oct(os.stat(os.path.join(self.folder.path, "certs", new + ".key")).st_mode & 0o777))

    def test_statistics_count_a_delivered_message(self):
        before = self.admin.request("12113").find("content/item/delivery")
        inbox = os.path.join(self.folder.path, "store", "ann", "INBOX")
        count = len(os.listdir(inbox)) if os.path.isdir(inbox) else 0
        self.assertEqual({}, self.send(["ann@example.test"], "counted"))
        wait_for(lambda: os.path.isdir(inbox) and len(os.listdir(inbox)) > count, "the delivery")

        def counted():
            report = self.admin.request("12113").find("content/item")
            delivered = int(report.findtext("delivery/deliverylocaltotal"))
            return report if delivered > int(before.findtext("deliverylocaltotal")) else None
        report = wait_for(counted, "the delivery to be counted")
        self.assertGreaterEqual(int(report.findtext("smtp/messagetotal")), 1)
        self.assertGreater(int(report.findtext("delivery/deliverylocalbytes")), 0)
        self.assertGreaterEqual(int(report.findtext("admin/connecttotal")), 1)


if __name__ == "__main__":
    unittest.main()
