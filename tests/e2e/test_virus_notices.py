"""Part names that clash are each scanned under a name of their own, and a
virus warning carries clamscan's findings, never the names of the files it
found clean."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_contentchecks import mailbox, multipart  # noqa: E402
from virusforms import EICAR  # noqa: E402
from virusoutcomes import FormServer  # noqa: E402


class VirusNoticesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FormServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_clashing_part_names_are_scanned_and_delivered(self):
        rows = {
            "clash a": ["a.txt", "part3_a.txt", "a.txt"],
            "clash fields": ["quoted-field0.txt", "part5_quoted-field0.txt", "part6_quoted-field0.txt"],
            "clash own": ["part1.eml", "header.txt", "message.eml", "part1_part1.eml"],
        }
        for subject, names in rows.items():
            parts = [("text/plain", b"hello")] + [("text/plain; name=\"%s\"" % name, b"part %d" % i)
                                                   for i, name in enumerate(names)]
            self.server.send(multipart(subject, parts))
        self.assertEqual({s: "delivered" for s in rows}, self.server.outcomes(list(rows), timeout=60))
        self.assertNotIn("unable to write a message part", self.server.queue_log())

    def test_a_warning_names_no_file_found_clean(self):
        # The attachment is clean; its name is the test virus, which the
        # scanner finds where the message names it.
        self.server.send(multipart("flagged name", [("text/plain", b"hello"),
                                                    ("text/plain; name=\"%s\"" % EICAR.decode(), b"clean content")]))
        self.assertEqual({"flagged name": "virus"}, self.server.outcomes(["flagged name"], timeout=120))
        warnings = [m for m in mailbox(self.server.folder, "admin") if b"Subject: flagged name\r\n" in m]
        self.assertEqual(1, len(warnings))
        self.assertIn(b"message.eml: Test.EICAR.Body", warnings[0])
        self.assertNotIn(b": OK", warnings[0])
        self.assertNotIn(b"EICAR-STANDARD", warnings[0])


if __name__ == "__main__":
    unittest.main()
