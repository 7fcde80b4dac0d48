"""A full disk under mixed load, stopped and started while full, round after
round: nothing answered 250 is lost, nothing reaches a peer twice.

Each round: two relayed messages are on their way to a peer that answers
only when told; meanwhile local mail (twelve messages and one to a mailbox at
its count limit) is taken and waits for a delivery worker. The queue's disk
and the store's fill. The peer answers the first; the worker then defers the
local deliveries for want of room and fails the over-quota one; only then
does the peer take the second. The server is stopped while the disks are
still full and started again on them; once there is room every message has
arrived exactly once, the sender has the notice of the quota failure once,
and the room kept in reserve for records is whole again for the next round.
FULL_DISK_ROUNDS sets the number of rounds (two by default)."""
import glob
import os
import re
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, wait_for, write_mail_domain  # noqa: E402
from smalldisk import SmallDisk  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402

SENDER = "sam@example.test"
LOCALS = 12
ROUNDS = int(os.environ.get("FULL_DISK_ROUNDS", "2"))
LOCAL_DEFERRAL = re.compile(r"delivery deferral: (create message file error|the user's maildir quota file error)")
QUOTA_FAILURE = "delivery failure: the user's maildir is over the allowed quota (count"


class FullDiskRoundsTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["sam", "alice", "bob", "fred"])
        # fred's mailbox takes one message.
        self.folder.change_element("userauth.cfg", "database/user", lambda inner: inner.replace(
            "<name>fred</name>", "<name>fred</name>\r\n<mailtotallimit>1</mailtotallimit>"))
        self.sink = SmtpSink(self.folder.path, "--hold-data")
        # Two delivery workers: both relays hold one each while the local
        # mail waits for the first to come free.
        self.folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "<retryinterval>1</retryinterval>\n<remotetimeout>60</remotetimeout>\n"
            "<deliverythreads>2</deliverythreads>\n<maxconnectsperhost>4</maxconnectsperhost>\n</option>\n"
            "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>far.test:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n</database>\n") % self.sink.port)
        self.sink.wait_ready()
        self.disks = [SmallDisk(os.path.join(self.folder.path, name)) for name in ("queue", "store")]
        self.folder.serve([self.port], output="dorvex.out")

    def tearDown(self):
        self.folder.stop()
        self.sink.stop()
        for disk in self.disks:
            disk.unmount()
        self.folder.cleanup()

    def send(self, recipients, subject):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.sendmail(SENDER, recipients, "Subject: %s\r\n\r\nhello\r\n" % subject)

    def log(self, name="queue.log"):
        path = os.path.join(self.folder.path, "logs", name)
        return self.folder.read("logs/" + name) if os.path.exists(path) else ""

    def spares(self):
        return len(glob.glob(os.path.join(self.folder.path, "queue", "status", ".reserve.[0-9]")))

    def sink_file(self, name):
        return os.path.join(self.sink.folder, name)

    def subjects(self, files):
        found = []
        for path in files:
            with open(path, "rb") as f:
                found += re.findall(rb"^Subject: (.*?)\r?$", f.read(), re.M)[:1]
        return sorted(s.decode() for s in found)

    def test_every_message_arrives_once_across_stops_on_a_full_disk(self):
        self.send(["fred@example.test"], "fred's one")
        wait_for(lambda: len(mailbox_files(self.folder, "fred")) == 1, "fred's message")
        expected = {"alice": [], "bob": []}
        relayed = []
        for n in range(1, ROUNDS + 1):
            with self.subTest(round=n):
                self.round(n, expected, relayed)

    def round(self, n, expected, relayed):
        # The room kept for records is whole before the disk fills.
        wait_for(lambda: self.spares() == 8, "the room kept in reserve", timeout=120)
        first, second = "first%d@far.test" % n, "second%d@far.test" % n
        for address in (first, second):
            self.send([address], "relay %d %s" % (n, address))
            wait_for(lambda: os.path.exists(self.sink_file("held-" + address)), "the peer holding " + address)
        for i in range(LOCALS):
            user = ("alice", "bob")[i % 2]
            subject = "round %d local %d" % (n, i)
            self.send([user + "@example.test"], subject)
            expected[user].append(subject)
        self.send(["fred@example.test"], "round %d over quota" % n)

        deferrals = len(LOCAL_DEFERRAL.findall(self.log()))
        failures = self.log().count(QUOTA_FAILURE)
        ends = self.log().count("end message[")
        for disk in self.disks:
            disk.keep_full()
        open(self.sink_file("release-" + first), "w").close()
        # The local mail is deferred for want of room, fred's fails, and the
        # second relay is still with the peer.
        wait_for(lambda: len(LOCAL_DEFERRAL.findall(self.log())) - deferrals >= 10
                 and self.log().count(QUOTA_FAILURE) > failures,
                 "the local deliveries deferred and the quota failure", timeout=120)
        # They need no record and took none of the room kept for those that
        # do: the relays claimed theirs before they went.
        self.assertEqual(8, self.spares())
        open(self.sink_file("release-" + second), "w").close()
        # Every pass of the round has ended: the two relays, the local mail.
        wait_for(lambda: self.log().count("end message[") - ends >= 2 + LOCALS + 1, "the passes", timeout=120)
        relayed += [first, second]

        # Stopped while the disks are still full, started on them.
        self.folder.stop()
        self.assertEqual(0, self.folder.process.returncode)
        self.assertNotIn("No room to record the delivery results", self.log("system.log"))
        self.folder.serve([self.port], output="dorvex.out")
        for disk in self.disks:
            disk.free()

        wait_for(lambda: len(mailbox_files(self.folder, "sam")) == n, "the quota failure notice", timeout=180)
        wait_for_empty_queue(self.folder, timeout=180)
        self.assertEqual(relayed, [m[1] for m in self.sink.messages()])
        for user, subjects in expected.items():
            self.assertEqual(sorted(subjects), self.subjects(mailbox_files(self.folder, user)), user)
        notices = self.subjects(mailbox_files(self.folder, "sam"))
        self.assertEqual(n, len(notices))
        self.assertEqual(1, len(mailbox_files(self.folder, "fred")))


if __name__ == "__main__":
    unittest.main()
