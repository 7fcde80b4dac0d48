"""Remote delivery end to end: Dorvex hands mail for far.test to a real SMTP
server (aiosmtpd) through a per-domain host route; a 4xx recipient is tried
again by a later queue pass, a 5xx recipient and an unreachable host come
back to the sender as a failure notice with the null reverse path.

The queue scans only messages that are 27 seconds old, so the later pass is
the first scan of a restarted server, started once that age is reached."""
import glob
import os
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, write_mail_domain  # noqa: E402

# A message first tried this long ago is given up by the restart's pass; one
# first tried RECENT seconds later is not.
KEEP_TIME = 40
RECENT = 16


def message(tag):
    return ("From: ann@example.test\r\nMessage-ID: <%s@test>\r\nSubject: %s\r\n\r\n"
            "first line\r\n.starts with a dot\r\n" % (tag, tag))


class RemoteDeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.sink = SmtpSink(cls.folder.path, "--refuse-rcpt", "bad@far.test=550 5.1.1 no such user",
                            "--defer-once", "later@far.test=451 4.3.0 try again later")
        sink_port, dead_port = cls.sink.port, free_port()
        cls.port = free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.port})
        write_mail_domain(cls.folder, ["ann"])
        routes = "far.test:127.0.0.1:%d;else.test:127.0.0.1:%d;dead.test:127.0.0.1:%d" % (
            sink_port, sink_port, dead_port)
        cls.folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "<mailfromempty>1</mailfromempty>\n<retryinterval>1</retryinterval>\n"
            "<queuekeeptime>%d</queuekeeptime>\n<remotetimeout>10</remotetimeout>\n</option>\n"
            "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>%s</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n</database>\n") % (KEEP_TIME, routes))
        cls.sink.wait_ready()

        cls.folder.start()
        cls.folder.wait_for_port(cls.port)
        # An unreachable host: given up by the restart's pass.
        cls.send("ann@example.test", ["gone@dead.test"], "unreachable")
        time.sleep(RECENT)
        # One delivered, one deferred once, one refused for good.
        cls.send("ann@example.test", ["ok@far.test", "later@far.test", "bad@far.test"], "mixed")
        # The notice for a remote sender leaves through the sink too.
        cls.send("zed@else.test", ["bad@far.test"], "remote-sender")
        # A notice about a notice would loop: it is dropped.
        cls.send("", ["bad@far.test"], "null-sender")
        cls.wait_for_waiting_messages(2)
        cls.first_pass_inbox = cls.inbox()
        cls.first_pass_sink = cls.sink_messages()
        cls.folder.stop()

        # The restart's first scan takes messages whose status is 27 s old.
        # A queue id starts with the message's creation time.
        newest = max(int(os.path.basename(p).split(".")[0]) for p in cls.status_files())
        time.sleep(max(0, newest + 28 - time.time()))
        cls.folder.start()
        cls.folder.wait_for_port(cls.port)
        cls.wait_for_waiting_messages(0)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        for stream in (cls.folder.process.stdout, cls.folder.process.stderr):
            stream.close()
        cls.sink.stop()

    @classmethod
    def send(cls, sender, recipients, tag):
        with smtplib.SMTP("127.0.0.1", cls.port, timeout=60) as client:
            client.ehlo("client.test")
            if sender:
                client.sendmail(sender, recipients, message(tag))
            else:
                # smtplib sends "MAIL FROM:<>" for an empty sender.
                client.mail("")
                for r in recipients:
                    client.rcpt(r)
                client.data(message(tag))

    @classmethod
    def status_files(cls):
        return [p for p in glob.glob(os.path.join(cls.folder.path, "queue", "status", "*"))
                if not os.path.basename(p).startswith(".")]

    @classmethod
    def wait_for_waiting_messages(cls, count, timeout=60):
        """Waits until the queue holds count messages, each between passes."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            texts = []
            for path in cls.status_files():
                try:
                    with open(path, errors="replace") as f:
                        texts.append(f.read())
                except FileNotFoundError:
                    pass
            if len(texts) == count and all("<flag>1</flag>" in t for t in texts):
                return
            time.sleep(0.1)
        raise TimeoutError("queue holds %r" % cls.status_files())

    @classmethod
    def inbox(cls):
        found = []
        for path in sorted(glob.glob(os.path.join(cls.folder.path, "store", "ann", "INBOX", "*"))):
            if not os.path.basename(path).startswith("."):
                with open(path, "rb") as f:
                    found.append(f.read())
        return found

    @classmethod
    def sink_messages(cls):
        return cls.sink.messages()

    def notices_about(self, tag, messages):
        return [m for m in messages if b"Subject: %s\r\n" % tag.encode() in m and b"From: postmaster" in m]

    def test_delivered_copy_is_the_message_after_its_trace_lines(self):
        copies = [m for m in self.sink_messages() if m[1] == "ok@far.test"]
        self.assertEqual(len(copies), 1)
        sender, _, content = copies[0]
        self.assertEqual(sender, "ann@example.test")
        body = message("mixed").encode()
        self.assertTrue(content.endswith(body), content)
        trace = content[:-len(body)]
        self.assertTrue(trace.startswith(b"Received: "), trace)
        for line in trace.split(b"\r\n")[:-1]:
            self.assertTrue(line.startswith((b"Received: ", b"\t", b" ")), line)

    def test_deferred_recipient_is_delivered_by_a_later_pass(self):
        self.assertEqual([m for m in self.first_pass_sink if m[1] == "later@far.test"], [])
        copies = [m for m in self.sink_messages() if m[1] == "later@far.test"]
        self.assertEqual(len(copies), 1)
        self.assertTrue(copies[0][2].endswith(message("mixed").encode()))

    def test_failure_notice_waits_until_the_message_is_finished(self):
        # While later@ waited, the refused recipient was not reported yet.
        self.assertEqual(self.notices_about("mixed", self.first_pass_inbox), [])
        notices = self.notices_about("mixed", self.inbox())
        self.assertEqual(len(notices), 1)
        notice = notices[0]
        self.assertRegex(notice, rb"^Return-Path: <>\r\n")
        self.assertIn(b"<bad@far.test>, ", notice)
        self.assertIn(b"550 5.1.1 no such user", notice)
        self.assertNotIn(b"<later@far.test>, ", notice)
        self.assertNotIn(b"<ok@far.test>, ", notice)
        self.assertNotIn(b"not going to try again", notice)
        # The header is quoted, the body is not.
        self.assertIn(b"Message-ID: <mixed@test>", notice)
        self.assertNotIn(b"starts with a dot", notice)

    def test_unreachable_host_is_given_up_after_the_keep_time(self):
        self.assertEqual(self.notices_about("unreachable", self.first_pass_inbox), [])
        notices = self.notices_about("unreachable", self.inbox())
        self.assertEqual(len(notices), 1)
        self.assertRegex(notices[0], rb"^Return-Path: <>\r\n")
        self.assertIn(b"I'm not going to try again; the message live in queue too long time.", notices[0])
        self.assertIn(b"<gone@dead.test>, ", notices[0])

    def test_notice_to_a_remote_sender_has_the_null_reverse_path(self):
        notices = [m for m in self.first_pass_sink if m[1] == "zed@else.test"]
        self.assertEqual(len(notices), 1)
        sender, _, content = notices[0]
        self.assertIn(sender, ("", "<>"))
        self.assertIn(b"<bad@far.test>, ", content)
        self.assertIn(b"Message-ID: <remote-sender@test>", content)

    def test_nothing_else_is_sent(self):
        # The message from the null sender got no notice: no loop of notices.
        self.assertEqual(sorted(m[1] for m in self.sink_messages()),
                         ["later@far.test", "ok@far.test", "zed@else.test"])
        self.assertEqual(len(self.inbox()), 2)
        logs = glob.glob(os.path.join(self.folder.path, "**", "queue.log"), recursive=True)
        text = ""
        for path in logs:
            with open(path, errors="replace") as f:
                text += f.read()
        self.assertIn("triple bounce: discard it. (#5.0.1)", text)


if __name__ == "__main__":
    unittest.main()
