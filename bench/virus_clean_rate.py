"""What the virus check costs clean mail: 200 clean messages of 50 KB
(a text and an attachment) sent over 4 connections to a server whose
command-line scanner opens every file it is handed and names it OK. For
each build: the seconds from the first sending to the last delivery, and
the server's processor time for each message, median [min-max] of three
runs; with --before [LABEL=]BINDIR (as often as wanted), other builds'
servers in the same runs, each run in turn, the order alternating.

Usage: DORVEX_BIN_DIR=build-release/bin /usr/bin/python3 bench/virus_clean_rate.py [--before [LABEL=]BINDIR]...
"""
import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import dorvex  # noqa: E402
from test_contentchecks import multipart, send, start, write_domain  # noqa: E402

MESSAGES, CONNECTIONS, RUNS = 200, 4, 3
SCANNER = """#!/bin/sh
# Opens every file it is handed, as a scanner reads it, and names it.
for f in "$1"/* "$1"/*/* "$1"/*/*/*; do
    [ -f "$f" ] || continue
    read -r line < "$f"
    echo "$f: OK"
done
exit 0
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def delivered(folder):
    path = os.path.join(folder.path, "store", "carol", "INBOX")
    try:
        return sum(not n.startswith(".") for n in os.listdir(path))
    except FileNotFoundError:
        return 0


def one_run(bindir, messages):
    dorvex.BIN_DIR = bindir
    folder = dorvex.ProgramFolder()
    try:
        # A program file: its own line ends, not those of a .cfg file.
        with open(os.path.join(folder.path, "scan.sh"), "w") as f:
            f.write(SCANNER)
        os.chmod(os.path.join(folder.path, "scan.sh"), 0o755)
        av = ("<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>30</waittimeout>\n"
              "<exepath>%s</exepath>\n<commandline>%%TEMPDIR%%</commandline>\n<found>FOUND</found>\n"
              "<antivirusnotify>1</antivirusnotify>\n</antivirussetup>\n" % os.path.join(folder.path, "scan.sh"))
        write_domain(folder, av)
        port = start(folder)
        pid = folder.process.pid
        cpu = cpu_seconds(pid)
        begin = time.monotonic()

        def sender(share):
            for message in share:
                send(port, ["carol@example.test"], message, sender="alice@example.test")

        threads = [threading.Thread(target=sender, args=(messages[i::CONNECTIONS],)) for i in range(CONNECTIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        dorvex.wait_for(lambda: delivered(folder) >= len(messages), "all delivered", 600)
        seconds = time.monotonic() - begin
        return seconds, (cpu_seconds(pid) - cpu) * 1000 / len(messages)
    finally:
        folder.cleanup()


def spread(values, form):
    values = sorted(values)
    return ("%s [%s-%s]" % (form, form, form)) % (statistics.median(values), values[0], values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", metavar="[LABEL=]BINDIR", action="append", default=[],
                        help="another build's bin folder, run beside this one")
    parser.add_argument("--runs", type=int, default=RUNS)
    args = parser.parse_args()
    builds = [("this build", dorvex.BIN_DIR)]
    for n, before in enumerate(args.before):
        label, _, bindir = before.rpartition("=")
        builds.append((label or "before %d" % (n + 1), bindir))
    attachment = os.urandom(36 << 10)
    messages = [multipart("clean %d" % n, [("text/plain", b"notes %d\r\n" % n),
                                           ("application/octet-stream; name=\"data%d.bin\"" % n, attachment)])
                for n in range(MESSAGES)]
    results = {label: [] for label, _ in builds}
    for run in range(args.runs):
        order = builds if run % 2 == 0 else builds[::-1]
        for label, bindir in order:
            results[label].append(one_run(bindir, messages))
        print("run %d done (load %.1f)" % (run + 1, os.getloadavg()[0]), flush=True)
    print("%d clean messages of %d KB over %d connections; median [min-max] of %d runs"
          % (MESSAGES, len(messages[0]) >> 10, CONNECTIONS, args.runs))
    for label, _ in builds:
        rows = results[label]
        print("  %-14s all delivered after %s s, server processor time %s ms a message"
              % (label, spread([r[0] for r in rows], "%.1f"), spread([r[1] for r in rows], "%.1f")))


if __name__ == "__main__":
    main()
