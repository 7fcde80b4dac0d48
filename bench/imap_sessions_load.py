"""Many IMAP sessions of one user at once: ./Dorvex /alone (one or more
builds) and Dovecot on 127.0.0.1.

For 10 and for 50 sessions (--sessions), each run lasts --seconds (120 by
default) on an INBOX that starts with 100 messages. Every session loops over
a random mix of SELECT, FETCH, STORE, APPEND, EXPUNGE (of its own message or
of the last one it knows) and NOOP, as the devices of one person would, and
checks every untagged EXISTS, EXPUNGE, RECENT and FETCH against what it was
told (tests/e2e/imapview.py). Printed per system: commands per second and
the untagged responses that numbered a message the session was never told
of (violations), each the median of three runs with their spread.

Usage (as root for Dovecot):
  /usr/bin/python3 bench/imap_sessions_load.py --dorvex after=build-bench/bin [--dorvex before=DIR]
      [--seconds 120] [--sessions 10,50] [--seed N]
"""
import argparse
import os
import random
import re
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from dorvex import RawImap  # noqa: E402
from imap_side_by_side import ensure_dovecot  # noqa: E402
from imapview import SessionView  # noqa: E402
from index_side_by_side import DorvexIndex, DovecotIndex  # noqa: E402
from side_by_side import USER  # noqa: E402

RUNS = 3
START_MESSAGES = 100


def message(session, i):
    return (b"Subject: s%d m%d\r\nMessage-ID: <s%d.m%d@remote.test>\r\n\r\n" % (session, i, session, i) +
            b"a line of the body of the message\r\n" * 20)


class DovecotSessions(DovecotIndex):
    # Dovecot allows 10 connections of one user from one address by default.
    EXTRA_CONFIG = "protocol imap {\n  mail_max_userip_connections = 200\n}\n"


def device(port, index, seed, deadline, violations, counts):
    """One session's loop until the deadline; its command count into counts."""
    rng = random.Random(seed * 1000 + index)
    imap = RawImap(port, USER)
    view = SessionView("session %d" % index, violations)
    own = []
    done_count = 0

    def run(text, literal=None):
        nonlocal done_count
        lines, done = imap.command(text, literal)
        view.apply(text, lines)
        done_count += 1
        return done

    run("SELECT INBOX")
    i = 0
    while time.time() < deadline:
        i += 1
        known = len(view.uids)
        roll = rng.random()
        if roll < 0.05:
            view.uids = []
            run("SELECT INBOX")
        elif roll < 0.30 and known:
            first = rng.randint(1, known)
            run("FETCH %d:%d (UID FLAGS RFC822.SIZE)" % (first, min(known, first + rng.randint(0, 20))))
        elif roll < 0.45 and known:
            run("STORE %d +FLAGS (\\Seen)" % rng.randint(1, known))
        elif roll < 0.65:
            done = run("APPEND INBOX", message(index, i))
            m = re.search(r"APPENDUID \d+ (\d+)", done)
            if m:
                own.append(int(m.group(1)))
        elif roll < 0.80 and own:
            run("UID STORE %d +FLAGS.SILENT (\\Deleted)" % own.pop(rng.randrange(len(own))))
            run("EXPUNGE")
        elif roll < 0.90 and known:
            run("STORE %d +FLAGS.SILENT (\\Deleted)" % known)
            run("EXPUNGE")
        else:
            run("NOOP")
    imap.close()
    counts.append(done_count)


def measure(system, sessions, seconds, seed):
    system.empty()
    filler = RawImap(system.imap, USER)
    for i in range(START_MESSAGES):
        filler.command("APPEND INBOX", message(999, i))
    filler.close()
    violations, counts, errors = [], [], []
    deadline = time.time() + seconds

    def guarded(index):
        try:
            device(system.imap, index, seed, deadline, violations, counts)
        except BaseException as e:  # reported below
            errors.append(e)

    start = time.time()
    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - start
    if errors:
        raise RuntimeError("%s: %r" % (system.name, errors[0]))
    return {"commands/s": sum(counts) / elapsed, "violations": len(violations)}, violations[:3]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dorvex", action="append", default=[], metavar="NAME=BINDIR")
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--sessions", default="10,50")
    parser.add_argument("--seed", type=int, default=random.SystemRandom().randrange(1 << 30))
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.dorvex] or [["after", os.path.join(HERE, "..", "build-bench", "bin")]]
    print("seed %d" % args.seed)
    systems = []
    try:
        for name, path in builds:
            systems.append(DorvexIndex("Dorvex " + name, os.path.abspath(path), ("imap4", "pop3")))
        if ensure_dovecot(("imap", "pop3")):
            systems.append(DovecotSessions(("imap", "pop3")))
        else:
            print("Dovecot not installed (or not root): Dorvex figures only")
        results = {}
        for sessions in [int(n) for n in args.sessions.split(",")]:
            for run in range(RUNS):
                for system in systems:
                    figures, examples = measure(system, sessions, args.seconds, args.seed + run)
                    results.setdefault((sessions, system.name), []).append(figures)
                    print("run %d %2d sessions %-16s %8.1f commands/s  %d violations %s" % (
                        run + 1, sessions, system.name, figures["commands/s"], figures["violations"],
                        examples[:1]), flush=True)
    finally:
        for system in systems:
            system.stop()
    print("\nmedian of %d runs (min-max)" % RUNS)
    for (sessions, name), runs in results.items():
        line = "%2d sessions %-16s" % (sessions, name)
        for key in ("commands/s", "violations"):
            values = sorted(r[key] for r in runs)
            line += "  %s %.1f (%.1f-%.1f)" % (key, statistics.median(values), values[0], values[-1])
        print(line)


if __name__ == "__main__":
    main()
