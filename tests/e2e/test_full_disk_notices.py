"""A disk that fills during a retry loses and doubles nothing: a message for a
full mailbox and a remote peer that deferred it once. The queue's disk fills
while the peer takes the message, so its result finds room only in the
room claimed for its record before it went, and the failure notice for the
full mailbox cannot be written. The peer gets the message once,
the sender gets the notice once there is room again, and the usage files
still equal their folders."""
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, queued, wait_for, write_mail_domain  # noqa: E402
from smalldisk import peer_that_fills_the_queue  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402
from test_quota_usage import file_usage, folder_usage  # noqa: E402

SENDER = "sam@example.test"
PEER = "rita@far.test"


class FullDiskNoticeTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["sam", "fred"])
        # fred's mailbox takes one message.
        self.folder.change_element("userauth.cfg", "database/user", lambda inner: inner.replace(
            "<name>fred</name>", "<name>fred</name>\r\n<mailtotallimit>1</mailtotallimit>"))
        self.disk, self.sink = peer_that_fills_the_queue(self.folder, PEER)
        self.folder.serve([self.port], output="dorvex.out")

    def tearDown(self):
        self.folder.stop()
        self.sink.stop()
        self.disk.unmount()
        self.folder.cleanup()

    def send(self, recipients, subject):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.sendmail(SENDER, recipients, "Subject: %s\r\n\r\nhello\r\n" % subject)

    def queue_log(self):
        return self.folder.read("logs/queue.log")

    def test_the_peer_gets_the_message_once_and_the_sender_the_notice_once_there_is_room(self):
        self.send(["fred@example.test"], "first")
        wait_for(lambda: len(mailbox_files(self.folder, "fred")) == 1, "fred's first message")
        self.send(["fred@example.test", PEER], "both")
        wait_for(lambda: "over the allowed quota (count : 2)" in self.queue_log(), "fred refused")

        # The retry: the peer takes the message while the disk fills.
        wait_for(lambda: os.path.exists(os.path.join(self.sink.folder, "filled")), "the retry", timeout=120)
        wait_for(lambda: "unable to write the failure notice for message[" in self.queue_log(),
                 "the notice that cannot be written")
        log = self.queue_log()
        # The peer's result goes into room claimed before the message went;
        # the room kept in reserve for records is whole.
        self.assertNotIn("written in the room kept in reserve", log)
        self.assertEqual(8, len([n for n in os.listdir(os.path.join(self.disk.folder, "status"))
                                 if n.startswith(".reserve.") and n[len(".reserve."):].isdigit()]))
        self.assertEqual(1, len(queued(self.folder)), "the message is kept")
        # Intake refuses what it cannot keep. (The next ordinary record of the
        # message gave the reserve's room back: full again first.)
        self.disk.fill()
        with self.assertRaises(smtplib.SMTPResponseException) as refused:
            self.send(["sam@example.test"], "while full")
        self.assertEqual(451, refused.exception.smtp_code)

        self.disk.free()
        wait_for(lambda: len(mailbox_files(self.folder, "sam")) == 1, "the failure notice", timeout=120)
        wait_for_empty_queue(self.folder)
        with open(mailbox_files(self.folder, "sam")[0], "rb") as f:
            notice = f.read()
        self.assertIn(b"<fred@example.test>, the user's maildir is over the allowed quota", notice)
        self.assertNotIn(b"<%s>, " % PEER.encode(), notice)
        self.assertEqual([PEER], [m[1] for m in self.sink.messages()])
        for user in ("sam", "fred"):
            mailbox = os.path.join(self.folder.path, "store", user)
            self.assertEqual(file_usage(os.path.join(mailbox, "mailsize.dat")), folder_usage(mailbox, False), user)


if __name__ == "__main__":
    unittest.main()
