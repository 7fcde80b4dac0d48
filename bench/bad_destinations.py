"""What one bad destination costs everyone else's mail, at the installed
values (remotetimeout 300, retryinterval 600, 32 delivery workers, 20
connections per host): with 200 messages queued for a host that takes
connections and never greets, 200 for a tarpit that answers every line 20 s
late, and 40 for each of five silent hosts, 100 local messages and 100 to a
healthy peer are sent afterwards, and one to a local user and the bad host.
Figures: how many of each arrived within 10 s of their 250, the median and
the slowest wait, and the wait of the mixed message's local copy; each the
median of --runs runs (3 by default) with the lowest and highest value.

Usage: DORVEX_BIN_DIR=build-release/bin /usr/bin/python3 bench/bad_destinations.py [--runs N] [--scale F]
"""
import argparse
import glob
import os
import smtplib
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from dorvex import ProgramFolder, SmtpSink, free_port, write_mail_domain  # noqa: E402
from test_bad_destinations import SilentHost, Tarpit, subjects_with_times  # noqa: E402

PROMPT = 10
GIVE_UP = 120


def run(kind, backlog, after):
    folder = ProgramFolder()
    smtp = free_port()
    folder.write_service_cfg({"admin": free_port(), "smtp": smtp})
    write_mail_domain(folder, ["ann", "bob"])
    folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
    folder.set_children("system.cfg", "database/smtpoption/delivery", "<allowdomainhost>1</allowdomainhost>")
    healthy = SmtpSink(folder.path)
    healthy.wait_ready()
    peers, routes = [], {"healthy.test": healthy.port}
    hosts = 5 if kind == "five silent hosts" else 1
    for n in range(hosts):
        port = free_port()
        peers.append(Tarpit(port, 20) if kind == "tarpit" else SilentHost(port))
        routes["bad%d.test" % n] = port
    folder.set_children("system.cfg", "database/smtpoption/domaindelivery", "<domainhost>%s</domainhost>"
                        % ";".join("%s:127.0.0.1:%d" % pair for pair in routes.items()))
    try:
        folder.start(output="dorvex.out")
        folder.wait_for_port(smtp)
        with smtplib.SMTP("127.0.0.1", smtp, timeout=120) as client:
            client.ehlo("client.test")
            for i in range(backlog):
                client.sendmail("ann@example.test", ["b%d@bad%d.test" % (i, i % hosts)],
                                "Subject: bad-%d\r\n\r\nbody\r\n" % i)
            answered = {}
            messages = ([("local-%d" % i, ["bob@example.test"]) for i in range(after)] +
                        [("healthy-%d" % i, ["h%d@healthy.test" % i]) for i in range(after)] +
                        [("mixed", ["m@bad0.test", "bob@example.test"])])
            for subject, to in messages:
                client.sendmail("ann@example.test", to, "Subject: %s\r\n\r\nbody\r\n" % subject)
                answered[subject] = time.time()
        local_files = lambda: glob.glob(os.path.join(folder.path, "store", "bob", "INBOX", "*"))  # noqa: E731
        sink_files = lambda: glob.glob(os.path.join(healthy.folder, "*.eml"))  # noqa: E731
        deadline = time.time() + GIVE_UP
        while time.time() < deadline:
            if len(local_files()) >= after + 1 and len(sink_files()) >= after:
                break
            time.sleep(0.5)
        arrived = subjects_with_times(local_files())
        arrived.update(subjects_with_times(sink_files()))
        figures = {}
        for side in ("local", "healthy"):
            # A message may be in its mailbox before the client has read its 250.
            waits = [max(0.0, arrived[s][0] - t) if s in arrived else float("inf")
                     for s, t in answered.items() if s.startswith(side)]
            figures[side + " within 10 s"] = sum(1 for w in waits if w <= PROMPT)
            figures[side + " median wait s"] = statistics.median(waits)
            figures[side + " slowest wait s"] = max(waits)
        figures["mixed local copy wait s"] = (max(0.0, arrived["mixed"][0] - answered["mixed"])
                                              if "mixed" in arrived else float("inf"))
        return figures
    finally:
        folder.cleanup()
        for peer in peers:
            peer.close()
        healthy.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    after = max(1, int(100 * args.scale))
    for kind, backlog in (("silent host", 200), ("tarpit", 200), ("five silent hosts", 200)):
        results = [run(kind, max(5, int(backlog * args.scale)), after) for _ in range(args.runs)]
        print("%s, %d queued to it; %d local and %d healthy sent afterwards:" % (kind, backlog, after, after))
        for name in results[0]:
            values = sorted(r[name] for r in results)
            print("  %-26s %8.1f  (%.1f .. %.1f)" % (name, statistics.median(values), values[0], values[-1]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
