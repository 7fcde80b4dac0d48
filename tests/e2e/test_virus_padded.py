"""Attachments a scanner alone passes as clean: the test virus behind 150 MB
of zeros in every form the server or clamscan cannot read to its end is
never delivered; small archives clamscan cannot open are unpacked by the
server and stopped, also packed once more in an archive or stream; a virus beside an attachment too large to scan stops the
message as a virus. A virus in an encoded header field is found, and a
message returned unscanned quotes only the fields a warning quotes."""
import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import virusforms  # noqa: E402
from virusoutcomes import FormServer  # noqa: E402
from test_contentchecks import mailbox  # noqa: E402


class PaddedFormsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = virusforms.missing_tools()
        if missing:
            raise RuntimeError("scripts/install-deps.sh installs the packers: missing " + ", ".join(missing))
        cls.server = FormServer()
        cls.shop = virusforms.Workshop()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()
        cls.shop.cleanup()

    def test_forms_past_the_limits_are_never_delivered(self):
        padded = virusforms.padded_forms(self.shop)
        small = virusforms.small_forms(self.shop)
        nested = virusforms.nested_forms(self.shop)
        for _, message in padded + small + nested:
            self.server.send(message)
        self.server.send(virusforms.zeros_beside_virus(self.shop))
        eicar = virusforms.EICAR.decode()
        subject = "=?utf-8?b?%s?=" % base64.b64encode(b"look: " + virusforms.EICAR).decode()
        self.server.send("From: Mallory <mallory@remote.test>\r\nSubject: %s\r\nMessage-ID: <encoded@test>\r\n"
                         "\r\nhello\r\n" % subject)
        # Unscannable, with a field no notice quotes.
        self.server.send(virusforms.attach("quoted fields", "big.zip", virusforms.zipped(
            [("zeros.bin", b"\0" * (101 << 20))])).replace(b"Subject:", b"X-Custom: private\r\nSubject:", 1))

        subjects = [s for s, _ in padded + small + nested] + ["zeros beside virus", "quoted fields"]
        outcomes = self.server.outcomes(subjects)
        self.assertEqual({s: o for s, o in outcomes.items() if o == "delivered"}, {})
        for s, _ in small[:4] + small[5:] + nested:
            self.assertEqual(outcomes[s], "virus", s)
        self.assertEqual(outcomes["zeros beside virus"], "virus")
        self.assertEqual(outcomes["quoted fields"], "returned")

        encoded = [m for m in mailbox(self.server.folder, "admin") if b"<encoded@test>" in m]
        self.assertEqual(len(encoded), 1)
        self.assertNotIn(b"Subject:", encoded[0].split(b"\r\n\r\n", 1)[1])
        self.assertIn(b"From: Mallory <mallory@remote.test>", encoded[0])
        self.assertFalse([m for m in mailbox(self.server.folder, "carol") if b"<encoded@test>" in m])
        self.assertNotIn(eicar.encode(), b"".join(mailbox(self.server.folder, "alice")))

        notice = [m for m in mailbox(self.server.folder, "alice") if b"Subject: quoted fields\r\n" in m][0]
        self.assertNotIn(b"X-Custom", notice)
        self.assertNotIn(b"Content-Type: multipart/mixed", notice)
        log = self.server.queue_log()
        for line in ("the archive is too large when unpacked to be scanned",
                     "the archive cannot be read to its end to be scanned",
                     "the anti-virus program stopped at its limits"):
            self.assertIn(line, log)


if __name__ == "__main__":
    unittest.main()
