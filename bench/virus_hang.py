"""Messages the scanner never finishes beside ordinary mail: three such
messages, then an ordinary message every 10 seconds for 6 minutes, with a
wait of 5 seconds and a retry interval of 30 seconds. For each build: the
seconds from each ordinary message's 250 to its delivery (median, the
largest, how many took over 30 s or never came), and how many copies of the
three were delivered. With --before BINDIR, another build's server beside
this one's in the same run.

Usage: DORVEX_BIN_DIR=build-release/bin /usr/bin/python3 bench/virus_hang.py [--before BINDIR]
"""
import argparse
import os
import statistics
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import dorvex  # noqa: E402
from virusoutcomes import HangServer  # noqa: E402

HANGS, PERIOD, DURATION, WAIT, RETRY = 3, 10, 360, 5, 30


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", metavar="BINDIR", help="another build's bin folder, run beside this one")
    args = parser.parse_args()
    builds = [("this build", dorvex.BIN_DIR)] + ([("before", args.before)] if args.before else [])
    servers, results = [], {}
    try:
        for label, bindir in builds:
            dorvex.BIN_DIR = bindir
            servers.append((label, HangServer(waittimeout=WAIT, retry=RETRY)))

        def run(label, server):
            results[label] = server.ordinary_beside_hangs(HANGS, PERIOD, DURATION)

        threads = [threading.Thread(target=run, args=pair) for pair in servers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for _, server in servers:
            server.cleanup()
    print("%d messages the scanner never finishes, ordinary mail every %d s for %d s, wait %d s, retry %d s; "
          "seconds from each ordinary message's 250 to its delivery" % (HANGS, PERIOD, DURATION, WAIT, RETRY))
    for label, _ in builds:
        delays, hung = results[label]
        came = [d for d in delays if d is not None]
        print("  %-10s %d sent, median %.1f, largest %.1f, over 30 s: %d, not delivered: %d; copies of the "
              "hanging messages delivered: %d" % (label, len(delays), statistics.median(came) if came else -1,
                                                  max(came) if came else -1, sum(d > 30 for d in came),
                                                  len(delays) - len(came), hung))


if __name__ == "__main__":
    main()
