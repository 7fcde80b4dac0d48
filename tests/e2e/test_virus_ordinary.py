"""Ordinary attachments that pack very well (a page scan, a blank page, a
database after deletes, a log, a docx, a source tree of more than 5,000
files) are scanned by clamscan and delivered; each with the test virus
inside is stopped. With the server unpacking archives and without."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import virusforms  # noqa: E402
from virusoutcomes import FormServer  # noqa: E402
from test_contentchecks import multipart  # noqa: E402

# clamscan does not look into SQLite files: the test virus in one is not
# found by the scanner alone, so that form is sent clean only.
UNSCANNED_BY_CLAMSCAN = ("sqlite zip infected",)


class OrdinaryFormsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = {extract: FormServer(extract) for extract in (0, 1)}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.cleanup()

    def test_ordinary_forms_are_delivered_and_with_the_virus_stopped(self):
        expected = {}
        for infected in (False, True):
            for subject, data, name in virusforms.ordinary_forms(infected):
                if subject in UNSCANNED_BY_CLAMSCAN:
                    continue
                message = multipart(subject, [("text/plain", b"see attached"),
                                              ("application/octet-stream; name=\"%s\"" % name, data)])
                for server in self.servers.values():
                    server.send(message)
                expected[subject] = "virus" if infected else "delivered"
        for extract, server in self.servers.items():
            self.assertEqual(server.outcomes(list(expected)), expected, "extractattach %d" % extract)
            log = server.queue_log()
            self.assertNotIn("to be scanned", log)
            self.assertNotIn("could not be scanned", log)


if __name__ == "__main__":
    unittest.main()
