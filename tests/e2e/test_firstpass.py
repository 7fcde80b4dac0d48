"""A message's first pass is one transaction, against the real server with
clamscan: a copy a system filter rule makes goes out only once the content
checks let the message go, never for a virus, and once however many times a
scanner that cannot scan makes the message wait."""
import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, wait_for  # noqa: E402
from test_contentchecks import (EICAR, filter_item, mailbox, multipart, send, start,  # noqa: E402
                                write_domain)
from test_delivery import wait_for_empty_queue  # noqa: E402

DEFERRED = "delivery deferral: the message could not be scanned for viruses."


def signatures(folder, name):
    """A clamscan signature file of the test virus, made here: virus databases cannot be fetched."""
    folder.write(name, "%s:%d:Test.EICAR.Made\n" % (hashlib.md5(EICAR.encode()).hexdigest(), len(EICAR)))


def setup(folder, database, options=""):
    av = ("<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>60</waittimeout>\n"
          "<exepath>/usr/bin/clamscan</exepath>\n<commandline>--no-summary -r -d %s %%TEMPDIR%%</commandline>\n"
          "<found>FOUND</found>\n<antivirusnotify>1</antivirusnotify>\n<notifypostmaster>1</notifypostmaster>\n"
          "</antivirussetup>\n" % os.path.join(folder.path, database))
    write_domain(folder, av, options=options)
    folder.set_tables("filter.cfg", "<database>\n<filter>\n"
                      + filter_item("copy", "Subject", "contain", "please copy", 2, "carol@example.test")
                      + "</filter>\n</database>\n")
    return start(folder)


def copies(folder, user, marker):
    return [m for m in mailbox(folder, user) if marker in m]


class CopiesAfterTheScanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        signatures(cls.folder, "eicar.hdb")
        cls.port = setup(cls.folder, "eicar.hdb")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_virus_reaches_neither_recipient_nor_copy_and_a_clean_message_both(self):
        send(self.port, ["alice@example.test"],
             multipart("please copy the virus", [("text/plain", b"hello"),
                                                 ("application/octet-stream; name=\"eicar.com\"", EICAR.encode())],
                       "Message-ID: <virus@test>\r\n"))
        send(self.port, ["alice@example.test"], "Subject: please copy me\r\nMessage-ID: <clean@test>\r\n\r\nx\r\n")
        wait_for_empty_queue(self.folder, timeout=240)
        for user in ("alice", "carol"):
            self.assertEqual(copies(self.folder, user, b"<virus@test>"), [], user)
            self.assertEqual(len(copies(self.folder, user, b"<clean@test>")), 1, user)
        # The notice about the virus goes out all the same.
        self.assertEqual(len([m for m in mailbox(self.folder, "admin") if b"Test.EICAR.Made" in m]), 1)


class CopiesWhileTheScannerFailsTest(unittest.TestCase):
    """clamscan without its database cannot scan: the message waits and is
    tried again at every queue scan (the retry interval is one second)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.port = setup(cls.folder, "later.hdb", "<retryinterval>1</retryinterval>\n")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_no_copy_while_the_message_waits_and_one_once_it_is_scanned(self):
        send(self.port, ["alice@example.test"], "Subject: please copy me\r\nMessage-ID: <wait@test>\r\n\r\nx\r\n")
        # The first pass and two retries, each unable to scan.
        wait_for(lambda: self.folder.read("logs/queue.log").count(DEFERRED) >= 3, "three failed scans", 200)
        for user in ("alice", "carol"):
            self.assertEqual(copies(self.folder, user, b"<wait@test>"), [], user)
        signatures(self.folder, "later.hdb")
        wait_for_empty_queue(self.folder, timeout=120)
        for user in ("alice", "carol"):
            self.assertEqual(len(copies(self.folder, user, b"<wait@test>")), 1, user)


if __name__ == "__main__":
    unittest.main()
