"""A short run of the session fuzzer with a fixed seed: every protocol's
fuzzed sessions get one reply per line, nothing more, the server stays up and
the sanitizers stay silent. Longer runs: tests/e2e/sessionfuzz.py --help."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import sessionfuzz  # noqa: E402

SESSIONS = {"smtp": 150, "pop3": 300, "imap": 120, "ftp": 100, "admin": 120}


class SessionFuzzTest(unittest.TestCase):
    def test_fuzzed_sessions_get_one_reply_per_line(self):
        for protocol, sessions in SESSIONS.items():
            with self.subTest(protocol=protocol):
                stats = sessionfuzz.fuzz(protocol, sessions, seed="ctest", workers=4)
                self.assertEqual({}, stats.faults(), "\n" + stats.report())
                self.assertEqual(sessions, stats.counts.get("sessions"), "\n" + stats.report())


if __name__ == "__main__":
    unittest.main()
