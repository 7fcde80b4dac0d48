"""Stop and start times of ./Dorvex /alone beside a large queue: relayed
mail held by a peer that takes connections and never answers keeps every
delivery worker busy, and the local mail behind it waits in the queue. For a
queue of 1,000, 10,000 and 40,000 messages (built by SMTP), each run: a
SIGTERM (seconds until the process ended, its exit status, whether the
running mark stayed), the start after it (seconds until SMTP, POP3 and IMAP
are all open) and, 10 seconds later, the next SIGTERM; last a kill and the
start after it. Figures are the median [lowest-highest] of --runs rounds on
one queue; with --before BINDIR another build's server is measured beside
this one's, each on a queue of its own, size by size. queue.log's
"Unable to create queue delivery thread." lines are counted too.

Usage: DORVEX_BIN_DIR=build-release/bin /usr/bin/python3 bench/queue_stop_start.py [--before BINDIR]
       [--sizes 1000,10000,40000] [--runs 3]
"""
import argparse
import asyncio
import os
import signal
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dorvex  # noqa: E402
from dorvex import free_port, queued, write_mail_domain  # noqa: E402

CONNECTIONS = 16
SETTLE = 10  # seconds a started server runs before the next stop
LIMIT = 900  # seconds any one wait may take


async def reply(reader):
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError("the server closed the session")
        if line[3:4] != b"-":
            return line


async def send(port, numbers):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    await reply(reader)
    writer.write(b"EHLO bench.test\r\n")
    await reply(reader)
    for n in numbers:
        rcpts = [b"alice@example.test"] + ([b"r%d@far.test" % n] if n % 2 else [])
        writer.write(b"MAIL FROM:<load@example.test>\r\n" + b"".join(b"RCPT TO:<%s>\r\n" % r for r in rcpts)
                     + b"DATA\r\n")
        for _ in range(2 + len(rcpts)):
            await reply(reader)
        writer.write(b"Subject: queued %d\r\n\r\n%s.\r\n" % (n, b"a line of the body\r\n" * 20))
        line = await reply(reader)
        if not line.startswith(b"250"):
            raise RuntimeError(line)
    writer.write(b"QUIT\r\n")
    await reply(reader)
    writer.close()


async def fill(port, count):
    await asyncio.gather(*(send(port, range(c, count, CONNECTIONS)) for c in range(CONNECTIONS)))


class Server:
    """A program folder of the build whose mail for far.test goes to a peer that never answers."""

    def __init__(self, bindir):
        dorvex.BIN_DIR = bindir
        self.folder = dorvex.ProgramFolder()
        self.ports = {"admin": free_port(), "smtp": free_port(), "pop3": free_port(), "imap4": free_port()}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, ["alice", "load"])
        self.peer = socket.socket()
        self.peer.bind(("127.0.0.1", free_port()))
        self.peer.listen(128)
        folder = self.folder
        folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
        folder.set_children("system.cfg", "database/smtpoption/option", "<remotetimeout>120</remotetimeout>")
        folder.set_children("system.cfg", "database/smtpoption/delivery", "<allowdomainhost>1</allowdomainhost>")
        folder.set_children("system.cfg", "database/smtpoption/domaindelivery",
                            "<domainhost>far.test:127.0.0.1:%d</domainhost>" % self.peer.getsockname()[1])
        self.starts = 0

    def start(self):
        """Seconds until SMTP, POP3 and IMAP are all open."""
        began = time.monotonic()
        self.folder.start(output="console-%d.txt" % self.starts)
        self.starts += 1
        for name in ("smtp", "pop3", "imap4"):
            self.folder.wait_for_port(self.ports[name], timeout=LIMIT)
        return time.monotonic() - began

    def stop(self):
        """(seconds until the process ended, exit status, the running mark stayed)."""
        began = time.monotonic()
        self.folder.process.send_signal(signal.SIGTERM)
        status = self.folder.process.wait(timeout=LIMIT)
        took = time.monotonic() - began
        return took, status, os.path.exists(os.path.join(self.folder.path, "running.mark"))

    def kill(self):
        self.folder.kill()

    def thread_failures(self):
        path = os.path.join(self.folder.path, "logs", "queue.log")
        with open(path, "rb") as f:
            return f.read().count(b"Unable to create queue delivery thread.")

    def close(self):
        self.folder.cleanup()
        self.peer.close()


def figure(values):
    values = sorted(values)
    return "%6.1f [%5.1f-%5.1f]" % (statistics.median(values), values[0], values[-1])


def measure(bindir, size, runs):
    server = Server(bindir)
    try:
        server.start()
        began = time.monotonic()
        asyncio.run(fill(server.ports["smtp"], size))
        filled = time.monotonic() - began
        backlog = len(queued(server.folder))
        stops, statuses, marks, starts = [], [], 0, []
        for _ in range(runs):
            time.sleep(SETTLE)
            took, status, mark = server.stop()
            stops.append(took)
            statuses.append(status)
            marks += mark
            starts.append(server.start())
        time.sleep(SETTLE)
        server.kill()
        after_kill = server.start()
        time.sleep(SETTLE)
        last = server.stop()
        return {"backlog": backlog, "filled": filled, "stops": stops, "statuses": statuses, "marks": marks,
                "starts": starts, "after_kill": after_kill, "last_stop": last,
                "failures": server.thread_failures()}
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", metavar="BINDIR", help="another build's bin folder, measured beside this one")
    parser.add_argument("--sizes", default="1000,10000,40000")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    builds = [("this build", dorvex.BIN_DIR)] + ([("before", args.before)] if args.before else [])
    print("load average at the start: %.1f %.1f %.1f" % os.getloadavg())
    print("%-10s %-6s %7s %8s %-22s %-10s %5s %-22s %10s %-14s %9s" % (
        "build", "queue", "queued", "filled s", "SIGTERM to exit s", "exit", "marks", "start to ports s",
        "kill,start", "then stop", "no thread"))
    for size in (int(s) for s in args.sizes.split(",")):
        for label, bindir in builds:
            r = measure(bindir, size, args.runs)
            took, status, mark = r["last_stop"]
            print("%-10s %-6d %7d %8.1f %-22s %-10s %5d %-22s %10.1f %-14s %9d" % (
                label, size, r["backlog"], r["filled"], figure(r["stops"]),
                ",".join(str(s) for s in r["statuses"]), r["marks"], figure(r["starts"]), r["after_kill"],
                "%.1f s, %d%s" % (took, status, " mark" if mark else ""), r["failures"]), flush=True)
    print("load average at the end: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
