"""A slow receiver: a sink that takes 1 s over each message gets no more
parallel connections from Dorvex than the per-host limit allows, although
more delivery workers are free, and every message arrives."""
import glob
import os
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402

SINK = os.path.join(os.path.dirname(__file__), "smtpsink.py")
MESSAGES = 6
PER_HOST = 2


class SlowReceiverTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.sink_folder = os.path.join(self.folder.path, "sink")
        os.makedirs(self.sink_folder)
        sink_port = free_port()
        self.sink = subprocess.Popen(["/usr/bin/python3", SINK, "--port", str(sink_port),
                                      "--folder", self.sink_folder, "--delay", "1"])
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["ann"])
        self.folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "<remotetimeout>30</remotetimeout>\n<deliverythreads>%d</deliverythreads>\n"
            "<maxconnectsperhost>%d</maxconnectsperhost>\n</option>\n"
            "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>far.test:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n</database>\n") % (MESSAGES, PER_HOST, sink_port))
        self.wait_for(lambda: os.path.exists(os.path.join(self.sink_folder, "ready")), "the sink to start")
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()
        self.sink.terminate()
        self.sink.wait(timeout=30)

    def wait_for(self, condition, what, timeout=60):
        deadline = time.time() + timeout
        while not condition():
            if time.time() > deadline:
                self.fail("timed out waiting for " + what)
            time.sleep(0.05)

    def test_a_slow_receiver_gets_at_most_the_configured_connections(self):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.ehlo("client.test")
            for i in range(MESSAGES):
                client.sendmail("ann@example.test", ["r%d@far.test" % i],
                                "From: ann@example.test\r\nSubject: slow %d\r\n\r\nbody %d\r\n" % (i, i))
        arrived = lambda: glob.glob(os.path.join(self.sink_folder, "*.eml"))  # noqa: E731
        self.wait_for(lambda: len(arrived()) == MESSAGES, "every message at the sink")
        self.wait_for(lambda: not [p for p in glob.glob(os.path.join(self.folder.path, "queue", "status", "*"))
                                   if not os.path.basename(p).startswith(".")], "an empty queue")
        with open(os.path.join(self.sink_folder, "maxconnections")) as f:
            most = int(f.read())
        print("parallel connections seen by the slow receiver: %d (limit %d, %d workers)"
              % (most, PER_HOST, MESSAGES))
        # The workers did run in parallel, and never beyond the limit.
        self.assertEqual(most, PER_HOST)
        subjects = set()
        for path in arrived():
            with open(path, "rb") as f:
                data = f.read()
            subjects.update(line for line in data.split(b"\r\n") if line.startswith(b"Subject: slow"))
        self.assertEqual(subjects, {b"Subject: slow %d" % i for i in range(MESSAGES)})


if __name__ == "__main__":
    unittest.main()
