"""The session fuzzer beside a flood: 100 strangers hold idle connections
on a service of 10 places and connect again as soon as theirs are closed,
while fuzzed sessions (over implicit TLS where the service has it) come and
go. Sessions the server sends away for waiting ones are closed, as designed;
no other session may be closed where a reply is owed, none may be served and
then refused, and the sanitizers stay silent."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import sessionfuzz  # noqa: E402

SESSIONS = {"smtp": 60, "pop3ssl": 60, "imapssl": 60}


class SessionFuzzFloodTest(unittest.TestCase):
    def test_fuzzed_sessions_beside_a_flood_are_answered_or_sent_away(self):
        for protocol, sessions in SESSIONS.items():
            with self.subTest(protocol=protocol):
                stats = sessionfuzz.fuzz(protocol, sessions, seed="flood", workers=4, places=10, flood=100)
                self.assertEqual({}, stats.faults(), "\n" + stats.report())
                self.assertEqual(sessions, stats.counts.get("sessions"), "\n" + stats.report())


if __name__ == "__main__":
    unittest.main()
