"""The mail queue and the queue and delivery counters seen through the
admin protocol by an independent client (python's ssl and xml.etree):
waiting messages are listed, one is shown (its text cannot cut the reply)
and one deleted, the whole queue is emptied without touching the SMS queue;
the counters move with delivered mail and start again from 0 after the
nightly reset."""
import glob
import os
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import wait_for  # noqa: E402


def make_server(folder, ports, extra_system=""):
    folder.write_service_cfg(ports)
    dorvex.write_mail_domain(folder, ["ann"])
    dorvex.write_dead_route(folder, extra_system)
    dorvex.write_admin_users(folder)


def send(port, recipients, subject, body):
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
        client.ehlo("client.test")
        return client.sendmail("sender@client.test", recipients,
                               "From: sender@client.test\r\nSubject: %s\r\n\r\n%s" % (subject, body))


class QueueAdminTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp")}
        make_server(cls.folder, cls.ports)
        cls.start_server(output="dorvex.out")
        cls.admin = dorvex.root_admin(cls.ports["admin"])

    def waiting(self, recipient):
        """The listed messages for the recipient whose first attempt failed."""
        reply = self.admin.request("12015")
        self.assertIn(reply.findtext("overfull"), ("0", "1"))
        return [item for item in reply.findall("mailqueue/item")
                if item.findtext("rcptto") == recipient and item.findtext("flag") == "1"]

    def test_1_messages_are_listed_shown_and_deleted(self):
        hostile = "</content></protocol><protocol><result>success</result>"
        self.assertEqual({}, send(self.ports["smtp"], ["one@dead.test"], "first", hostile + "\r\n"))
        self.assertEqual({}, send(self.ports["smtp"], ["two@dead.test"], "second", "plain\r\n"))
        first = wait_for(lambda: self.waiting("one@dead.test"), "the first message to wait")[0]
        second = wait_for(lambda: self.waiting("two@dead.test"), "the second message to wait")[0]
        self.assertEqual("sender@client.test", first.findtext("mailfrom"))
        self.assertGreater(int(first.findtext("mailsize")), len(hostile))
        self.assertGreater(int(first.findtext("createtime")), 0)

        # The message's own markup travels as text and cannot end the reply.
        shown = self.admin.request("12013", mailid=first.findtext("mailid"))
        self.assertIsNone(shown.find("result"))
        content = shown.findtext("content")
        self.assertIn("Subject: first\r\n", content)  # its CR LF line ends as stored
        self.assertIn(hostile, content)

        self.assertEqual("success", self.admin.result("12011", mailid=first.findtext("mailid")))
        self.assertEqual([], self.waiting("one@dead.test"))
        self.assertEqual([], glob.glob(os.path.join(self.folder.path, "queue", "*", first.findtext("mailid"))))
        self.assertEqual(1, len(self.waiting("two@dead.test")))
        self.assertFalse(self.admin.request("12013", mailid=first.findtext("mailid")).findtext("content"))

        # Ids that are not queue ids name nothing, whatever they point at.
        for bad in ("../status/" + second.findtext("mailid"), "..", ""):
            self.assertEqual("failure", self.admin.result("12011", mailid=bad), bad)
        self.assertEqual(1, len(self.waiting("two@dead.test")))

    def test_2_emptying_the_queue_keeps_the_sms_queue(self):
        self.assertEqual({}, send(self.ports["smtp"], ["three@dead.test"], "third", "plain\r\n"))
        wait_for(lambda: self.waiting("three@dead.test"), "the third message to wait")
        self.folder.write("queue/vexo/1700000000.1.1", "<database>\n<status>\n</status>\n</database>\n")
        self.assertEqual("success", self.admin.result("12016"))
        self.assertEqual([], self.admin.request("12015").findall("mailqueue/item"))
        self.assertTrue(os.path.exists(os.path.join(self.folder.path, "queue", "vexo", "1700000000.1.1")))


class StatisticsTest(unittest.TestCase):
    """The server's local time starts just before midnight, so its nightly
    pass, which resets the counters, comes after the mail was counted."""
    MARGIN = 30

    def setUp(self):
        self.folder = dorvex.ProgramFolder()
        self.folder.env["DORVEX_SCHEDULER_TICK_MS"] = "200"
        offset = (int(time.time()) + self.MARGIN) % 86400
        self.folder.env["TZ"] = "<EVE>+%02d:%02d:%02d" % (offset // 3600, offset // 60 % 60, offset % 60)
        self.ports = {name: dorvex.free_port() for name in ("admin", "smtp")}
        make_server(self.folder, self.ports)

    def tearDown(self):
        self.folder.cleanup()

    def report(self, admin):
        return admin.request("12113").find("content/item")

    def system_log(self):
        return "".join(self.folder.read(os.path.relpath(p, self.folder.path))
                       for p in glob.glob(os.path.join(self.folder.path, "logs", "system.log*")))

    def test_counters_move_with_delivered_mail_and_reset_at_night(self):
        self.folder.serve(self.ports.values(), "dorvex.out")
        admin = dorvex.root_admin(self.ports["admin"])
        report = self.report(admin)
        self.assertEqual("0", report.findtext("delivery/deliverytotal"))

        self.assertEqual({}, send(self.ports["smtp"], ["ann@example.test"], "counted", "counted body\r\n"))

        def counted():
            report = self.report(admin)
            return report if report.findtext("delivery/deliverylocaltotal") == "1" else None
        report = wait_for(counted, "the delivery to be counted")
        self.assertNotIn("[Reset Mailbox SMSSetup]", self.system_log(), "the nightly pass came first")
        delivery = report.find("delivery")
        self.assertEqual("1", delivery.findtext("deliverytotal"))
        self.assertEqual("0", delivery.findtext("deliverylocalfailure"))
        self.assertGreater(int(delivery.findtext("deliverylocalbytes")), len("counted body"))
        self.assertEqual(delivery.findtext("deliverylocalbytes"), delivery.findtext("deliverybytes"))
        self.assertEqual("1", report.findtext("smtp/messagetotal"))

        wait_for(lambda: "[Reset Mailbox SMSSetup] Finished" in self.system_log(), "the nightly pass",
                 timeout=self.MARGIN + 60)
        report = self.report(admin)
        for element in report.find("delivery"):
            self.assertEqual("0", element.text, element.tag)
        for element in report.find("queue"):
            self.assertEqual("0", element.text, element.tag)
        self.assertEqual("0", report.findtext("smtp/messagetotal"))


if __name__ == "__main__":
    unittest.main()
