"""Large ordinary attachments and their twins with the test virus, sent to a
server whose scanner spends 20 seconds starting (as clamscan does loading
the published signatures) with the wait the installation sets (30 seconds)
and its retry interval (10 minutes), while the machine is busy (24 spinning
processes and 4 writers syncing, beside whatever else runs). For each
message: the seconds from the sending to its delivery or its stop, and how
many copies arrived, median [min-max] of three runs; with --before BINDIR,
another build's server beside this one's in the same runs.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/virus_slow_start.py [--before BINDIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import dorvex  # noqa: E402
import virusforms  # noqa: E402
from virusoutcomes import RECIPIENT, SIZES, FormServer  # noqa: E402
from test_contentchecks import mailbox  # noqa: E402

RUNS = 3
LIMIT = 600  # the ten minutes a message may take
START = 20
SPIN = "import os, sys, time\nos.nice(10)\nend = time.monotonic() + float(sys.argv[1])\nwhile time.monotonic() < end:\n    pass\n"
WRITE = ("import os, sys, time\nend = time.monotonic() + float(sys.argv[1])\nblock = os.urandom(1 << 20)\n"
         "while time.monotonic() < end:\n    with open(sys.argv[2], 'wb') as f:\n        for _ in range(16):\n"
         "            f.write(block)\n            f.flush()\n            os.fsync(f.fileno())\n")


def messages(work):
    iso = virusforms.documentation_iso(work)
    big = os.urandom(30 << 20)
    tail = virusforms.EICAR
    forms = [("source tarball", "project-1.0.tar.gz", virusforms.large_source_tarball(),
              virusforms.large_source_tarball(tail=tail)),
             ("documentation iso", "docs.iso", iso, iso + tail),
             ("30 MB video", "talk.mp4", big, big + tail)]
    out = []
    for subject, name, clean, infected in forms:
        out.append((subject, virusforms.attach(subject, name, clean)))
        out.append((subject + " infected", virusforms.attach(subject + " infected", name, infected)))
    return out


def copies(server, subject):
    line = b"Subject: " + subject.encode() + b"\r\n"
    return sum(line in m for m in mailbox(server.folder, RECIPIENT.split("@")[0], head=65536))


def measure(label, server, sent, results):
    begin = time.monotonic()
    for _, message in sent:
        server.send(message)
    decided = {}
    # A message whose scan ran out of time is tried again after the retry
    # interval, past the ten minutes: the run ends when each message is
    # decided or has run out of time once.
    while (len(decided) + server.queue_log().count("did not finish in") < len(sent)
           and time.monotonic() - begin < LIMIT):
        for subject, _ in sent:
            if subject not in decided and server.outcome(subject):
                decided[subject] = (server.outcome(subject), time.monotonic() - begin)
        time.sleep(1)
    # Late copies would show here.
    time.sleep(5)
    for subject, _ in sent:
        outcome, seconds = decided.get(subject, ("held", None))
        results.setdefault((label, subject), []).append((outcome, seconds, copies(server, subject)))
    results.setdefault((label, "time-outs"), []).append(server.queue_log().count("did not finish in"))


def spread(values):
    if not values:
        return "-"
    values = sorted(values)
    return "%.0f [%.0f-%.0f]" % (statistics.median(values), values[0], values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", metavar="BINDIR", help="another build's bin folder, run beside this one")
    parser.add_argument("--runs", type=int, default=RUNS)
    args = parser.parse_args()
    builds = [("this build", dorvex.BIN_DIR)] + ([("before", args.before)] if args.before else [])
    work = tempfile.mkdtemp(prefix="virus-slow-bench-")
    sent = messages(work)
    results = {}
    for run in range(args.runs):
        load = [subprocess.Popen([sys.executable, "-c", SPIN, str(LIMIT + 120)]) for _ in range(24)]
        load += [subprocess.Popen([sys.executable, "-c", WRITE, str(LIMIT + 120), os.path.join(work, "w%d" % i)])
                 for i in range(4)]
        servers = []
        try:
            for label, bindir in builds:
                dorvex.BIN_DIR = bindir
                servers.append((label, FormServer(scanmaxsize=0, options=SIZES, waittimeout=30, start_delay=START)))
            threads = [threading.Thread(target=measure, args=(label, server, sent, results))
                       for label, server in servers]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            for p in load:
                p.kill()
                p.wait()
            for _, server in servers:
                server.cleanup()
        print("run %d done" % (run + 1), flush=True)
    print("scanner start %d s, wait 30 s, retry interval 600 s, busy machine; seconds from sending to the "
          "outcome, median [min-max] of %d runs; copies delivered per run" % (START, args.runs))
    for label, _ in builds:
        print("\n%s (time-out lines in queue.log per run: %s)" % (label, results.get((label, "time-outs"))))
        for subject, _ in sent:
            rows = results.get((label, subject), [])
            outcomes = sorted(set(r[0] for r in rows))
            print("  %-30s %-24s %-18s copies %s" % (subject, "/".join(outcomes),
                                                     spread([r[1] for r in rows if r[1] is not None]),
                                                     [r[2] for r in rows]))
    subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
