"""Every message the spam check does not check is delivered and logged: one
over the size limit, one that spamc hands back unchecked because spamd does
not answer, and one whose checker is missing."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for  # noqa: E402
from test_contentchecks import GTUBE, mailbox, send, start, write_domain  # noqa: E402


class SpamSkipsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        write_domain(folder, "", {"alice": "<spamassassin>1</spamassassin>\n"})
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def deliver(self, subject, body, line):
        send(self.port, ["alice@example.test"], "Subject: %s\r\n\r\n%s\r\n" % (subject, body))
        wait_for(lambda: [m for m in mailbox(self.folder, "alice") if b"Subject: %s\r\n" % subject.encode() in m],
                 subject, 240)
        self.assertIn(line, self.folder.read("logs/queue.log"))

    def test_unchecked_mail_is_logged(self):
        self.deliver("too large", GTUBE + "\r\n" + "x" * 78 + ("\r\n" + "x" * 78) * 14000,
                     "spam check skipped: the message is larger than the spam check limit (1024 KB).")
        # spamd is not running on that port: spamc (which reads the message
        # from its input) hands the message back as it was.
        self.folder.write("SpamAssassin/spam.bat", "/bin/sh\n-c\nexec /usr/bin/spamc -p %d < \"$0\"\n" % free_port())
        self.deliver("spamd stopped", GTUBE,
                     "spam check failure: the spam checker handed the message back unchecked")
        self.folder.write("SpamAssassin/spam.bat", "/usr/bin/no-such-checker\n")
        self.deliver("checker missing", GTUBE,
                     "spam check failure: the spam checker /usr/bin/no-such-checker could not be run")
        self.assertEqual(mailbox(self.folder, "alice", "Spam"), [])


if __name__ == "__main__":
    unittest.main()
