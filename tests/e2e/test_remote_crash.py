"""A SIGKILL while the second of two remote hosts is being talked to: after
the restart the first host is never sent the message again, and the second
one gets it from the restart's queue scan."""
import glob
import os
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, queued, write_mail_domain  # noqa: E402
from test_remote import message  # noqa: E402

SINK = os.path.join(os.path.dirname(__file__), "smtpsink.py")


def start_sink(folder, *options):
    os.makedirs(folder)
    port = free_port()
    sink = subprocess.Popen(["/usr/bin/python3", SINK, "--port", str(port), "--folder", folder, *options])
    wait_for_file(os.path.join(folder, "ready"), 30, sink)
    return sink, port


def wait_for_file(path, timeout, process=None):
    deadline = time.time() + timeout
    while not os.path.exists(path):
        if time.time() > deadline or (process is not None and process.poll() is not None):
            raise TimeoutError("%s did not appear" % path)
        time.sleep(0.05)


def eml_files(folder):
    return sorted(glob.glob(os.path.join(folder, "*.eml")))


class CrashDuringRemoteDeliveryTest(unittest.TestCase):
    """A SIGKILL while the second of two hosts is being talked to: after the
    restart the first host is never sent the message again."""

    def setUp(self):
        self.folder = ProgramFolder()
        self.sinks = []
        self.first = os.path.join(self.folder.path, "first")
        self.second = os.path.join(self.folder.path, "second")
        sink, first_port = start_sink(self.first)
        self.sinks.append(sink)
        sink, second_port = start_sink(self.second, "--stall-once", "b@two.test")
        self.sinks.append(sink)
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["ann"])
        self.folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "<retryinterval>1</retryinterval>\n<remotetimeout>120</remotetimeout>\n</option>\n"
            "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>one.test:127.0.0.1:%d;two.test:127.0.0.1:%d</domainhost>\n"
            "</domaindelivery>\n</smtpoption>\n</database>\n") % (first_port, second_port))
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()
        for sink in self.sinks:
            sink.terminate()
            sink.wait(timeout=30)

    def test_first_host_receives_the_message_once(self):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.ehlo("client.test")
            client.sendmail("ann@example.test", ["a@one.test", "b@two.test"], message("two-hosts"))
        # The first host has it; the second one never answers.
        wait_for_file(os.path.join(self.second, "stalled"), 60)
        self.assertEqual(len(eml_files(self.first)), 1)
        self.folder.kill()
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)
        # The restart's scan takes the message once it is old enough.
        deadline = time.time() + 90
        while time.time() < deadline:
            if eml_files(self.second) and not queued(self.folder):
                break
            time.sleep(0.1)
        self.assertEqual(len(eml_files(self.second)), 1, self.folder.read("dorvex.out")[-2000:])
        self.assertEqual(queued(self.folder), [])
        self.assertEqual(len(eml_files(self.first)), 1, "the first host got the message again")


if __name__ == "__main__":
    unittest.main()
