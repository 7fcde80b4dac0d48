"""Relayed mail to one host shares connections: a session left open by one
delivery carries the next message (RSET, MAIL), so 20 messages to one host
need fewer connections than messages; and a session the receiver closed
while it was idle is replaced by a new connection without failing or
delaying the next message."""
import glob
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, wait_for, write_mail_domain  # noqa: E402

MESSAGES = 20
PER_HOST = 2


class RelaySessionsTest(unittest.TestCase):
    def start(self, *sink_args):
        self.folder = ProgramFolder()
        self.sink = SmtpSink(self.folder.path, *sink_args)
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["ann"])
        # A retry would come minutes later: a message that arrives in time was
        # delivered by its first pass.
        self.folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
        self.folder.set_children("system.cfg", "database/smtpoption/option",
                                 "<remotetimeout>30</remotetimeout><retryinterval>600</retryinterval>"
                                 "<maxconnectsperhost>%d</maxconnectsperhost>" % PER_HOST)
        self.folder.set_children("system.cfg", "database/smtpoption/delivery",
                                 "<allowdomainhost>1</allowdomainhost>")
        self.folder.set_children("system.cfg", "database/smtpoption/domaindelivery",
                                 "<domainhost>far.test:127.0.0.1:%d</domainhost>" % self.sink.port)
        self.sink.wait_ready()
        # The sink's own check of its listener counts as a connection.
        self.checks = self.sink_count("connections")
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()
        self.sink.stop()

    def send(self, numbers):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.ehlo("client.test")
            # The installation asks senders for a login before it relays.
            client.starttls()
            client.login("ann", "secret")
            for i in numbers:
                client.sendmail("ann@example.test", ["r%d@far.test" % i],
                                "From: ann@example.test\r\nSubject: relay %d\r\n\r\nbody %d\r\n" % (i, i))

    def wait_for_sink(self, count):
        wait_for(lambda: len(self.sink.messages()) == count, "%d messages at the sink" % count)
        wait_for(lambda: not [p for p in glob.glob(os.path.join(self.folder.path, "queue", "status", "*"))
                              if not os.path.basename(p).startswith(".")], "an empty queue")

    def sink_count(self, name):
        try:
            with open(os.path.join(self.sink.folder, name)) as f:
                return int(f.read())
        except FileNotFoundError:
            return 0

    def queue_log(self):
        text = ""
        for path in glob.glob(os.path.join(self.folder.path, "**", "queue.log"), recursive=True):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def test_messages_to_one_host_share_connections(self):
        self.start()
        self.send(range(MESSAGES))
        self.wait_for_sink(MESSAGES)
        connections = self.sink_count("connections") - self.checks
        print("connections for %d messages to one host: %d (at most %d at once)"
              % (MESSAGES, connections, self.sink_count("maxconnections")))
        self.assertLess(connections, MESSAGES)
        self.assertLessEqual(self.sink_count("maxconnections"), PER_HOST)
        self.assertEqual(sorted(m[1] for m in self.sink.messages()),
                         sorted("r%d@far.test" % i for i in range(MESSAGES)))

    def test_a_session_the_receiver_closed_while_idle_is_replaced(self):
        self.start("--close-after-message")
        for i in range(3):
            self.send([i])
            self.wait_for_sink(i + 1)
        # Each message found its session closed (421) and opened another.
        self.assertEqual(self.sink_count("connections") - self.checks, 3)
        self.assertNotIn("delivery deferral", self.queue_log())
        self.assertEqual([m[1] for m in self.sink.messages()], ["r0@far.test", "r1@far.test", "r2@far.test"])


if __name__ == "__main__":
    unittest.main()
