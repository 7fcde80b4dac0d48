"""Several sessions of one user (devices of one person) APPEND, STORE, FETCH,
EXPUNGE and NOOP at random in one folder. Each session keeps a model of what
it was told (the UIDs announced, by sequence number), and every untagged
EXISTS, EXPUNGE, RECENT and FETCH it receives is checked against it: an
EXPUNGE or FETCH may only number a message the session was told of, EXISTS
never shrinks the view, a number keeps its UID until an EXPUNGE moves it.

The commands are drawn from a seeded generator, printed on failure; set
DORVEX_VIEW_SEED to replay a run's commands."""
import os
import random
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase, RawImap  # noqa: E402
from imapview import SessionView  # noqa: E402

SESSIONS = 6
COMMANDS = 450  # per session
TIME_LIMIT = 150  # seconds for the whole run, a bound and not a pass condition
UNTAGGED_WANTED = 2000


def message(session, i):
    return (b"Subject: s%d m%d\r\nMessage-ID: <s%d.m%d@remote.test>\r\n\r\nbody %d of session %d\r\n" %
            (session, i, session, i, i, session))


class ImapSessionViewsTest(ImapServerTestCase):
    USERS = ("devices",)

    def test_every_untagged_response_fits_what_the_session_was_told(self):
        seed = int(os.environ.get("DORVEX_VIEW_SEED", random.SystemRandom().randrange(1 << 30)))
        violations, errors = [], []
        views = []
        deadline = time.time() + TIME_LIMIT

        def session(index):
            rng = random.Random(seed * 100 + index)
            imap = RawImap(self.ports["imap4"], "devices")
            view = SessionView("session %d" % index, violations)
            views.append(view)
            own = []  # UIDs this session appended and has not deleted yet

            def run(text, literal=None):
                lines, done = imap.command(text, literal)
                view.apply(text, lines)
                return lines, done

            lines, done = run("SELECT INBOX")
            assert " OK " in done, done
            for i in range(COMMANDS):
                if time.time() > deadline:
                    break
                known = len(view.uids)
                roll = rng.random()
                if roll < 0.22:
                    lines, done = run("APPEND INBOX", message(index, i))
                    m = re.search(r"APPENDUID \d+ (\d+)", done)
                    if m:
                        own.append(int(m.group(1)))
                elif roll < 0.36 and own:
                    uid = own.pop(rng.randrange(len(own)))
                    run("UID STORE %d +FLAGS.SILENT (\\Deleted)" % uid)
                elif roll < 0.46 and known:
                    # The session's last message, as a phone deleting what it shows.
                    run("STORE %d +FLAGS.SILENT (\\Deleted)" % known)
                elif roll < 0.54 and known:
                    run("STORE %d %sFLAGS (\\Flagged)" % (rng.randint(1, known), rng.choice("+-")))
                elif roll < 0.64 and known:
                    first = rng.randint(1, known)
                    run("FETCH %d:%d (UID FLAGS)" % (first, rng.randint(first, known)))
                elif roll < 0.70:
                    run("UID FETCH 1:* (UID FLAGS)")
                elif roll < 0.82:
                    run("EXPUNGE")
                elif roll < 0.86:
                    run("UID EXPUNGE 1:*")
                elif roll < 0.89:
                    run("UID SEARCH DELETED")
                else:
                    run("NOOP")
            run("NOOP")
            imap.close()

        def guarded(index):
            try:
                session(index)
            except BaseException as e:  # reported by the main thread
                errors.append(e)

        threads = [threading.Thread(target=guarded, args=(i,)) for i in range(SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=TIME_LIMIT + 120)
        self.assertFalse(any(t.is_alive() for t in threads), "a session hung (seed %d)" % seed)
        if errors:
            raise AssertionError("seed %d" % seed) from errors[0]
        checked = sum(v.checked for v in views)
        self.assertEqual(violations[:10], [], "%d of %d untagged responses broke a session's view (seed %d)" %
                         (len(violations), checked, seed))
        self.assertGreaterEqual(checked, UNTAGGED_WANTED, "too few untagged responses to tell (seed %d)" % seed)


if __name__ == "__main__":
    unittest.main()
