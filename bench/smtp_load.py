"""SMTP load generator: messages per second accepted by ./Dorvex /alone and
delivered into a mailbox, over 1 and 16 connections, 2 KB and 100 KB messages.

With --quota, the cost of the quota step instead: 5 KB messages from 20
sessions at once into one mailbox, and into 20 mailboxes (one per session),
every mailbox with a quota it never reaches, delivered messages per second
from the first MAIL FROM to the last file in place; --runs times (3 by
default), shown as median [min-max]. With --before DIR the programs of
another build take their turn in the same runs.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/smtp_load.py [messages per run]
       DORVEX_BIN_DIR=build-bench/bin /usr/bin/python3 bench/smtp_load.py --quota [--runs N]
           [--messages N] [--before BINDIR]
"""
import argparse
import asyncio
import glob
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import dorvex  # noqa: E402
from dorvex import ProgramFolder, free_port  # noqa: E402


async def reply(reader):
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError("server closed")
        if line[3:4] != b"-":
            return line


async def sender(port, count, body, mail_from="load@remote.test", rcpt="alice@example.test", latencies=None):
    """Sends count messages over one session; with latencies, appends the
    seconds from each MAIL FROM to its final 250."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    await reply(reader)
    writer.write(b"EHLO bench.test\r\n")
    await reply(reader)
    for _ in range(count):
        start = time.perf_counter()
        # One round trip for the envelope (pipelined), one for the data.
        writer.write(b"MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n" % (mail_from.encode(), rcpt.encode()))
        for _ in range(3):
            await reply(reader)
        writer.write(body)
        line = await reply(reader)
        if not line.startswith(b"250"):
            raise RuntimeError(line)
        if latencies is not None:
            latencies.append(time.perf_counter() - start)
    writer.write(b"QUIT\r\n")
    await reply(reader)
    writer.close()


def make_body(size):
    line = b"x" * 76 + b"\r\n"
    text = b"Subject: load\r\n\r\n" + line * (size // len(line))
    return text + b".\r\n"


def main():
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    folder = ProgramFolder()
    port = free_port()
    folder.write_service_cfg({"admin": free_port(), "smtp": port})
    folder.write("system.cfg", "<database>\n</database>\n")
    folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n"
                               "</item>\n</domain>\n<domainalias/>\n</database>\n")
    folder.write("userauth.cfg", "<database>\n<user>\n<item>\n<name>alice</name>\n<domain></domain>\n"
                                 "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n</user>\n"
                                 "<useralias/>\n</database>\n")
    for sub in ("msg", "header", "status", "todo", "temp", "bounce", "vexo"):
        os.makedirs(os.path.join(folder.path, "queue", sub), exist_ok=True)
    try:
        folder.start()
        folder.wait_for_port(port)
        inbox = os.path.join(folder.path, "store", "alice", "INBOX", "*")
        print("%-12s %-6s %12s %12s" % ("connections", "size", "accepted/s", "delivered/s"))
        for connections in (1, 16):
            for size in (2048, 102400):
                before = len(glob.glob(inbox))
                body = make_body(size)
                per = total // connections
                start = time.time()

                async def run():
                    await asyncio.gather(*(sender(port, per, body) for _ in range(connections)))
                asyncio.run(run())
                accepted = time.time() - start
                while len(glob.glob(inbox)) < before + per * connections:
                    if time.time() - start > 600:
                        raise TimeoutError("delivery did not finish")
                    time.sleep(0.01)
                delivered = time.time() - start
                n = per * connections
                print("%-12d %-6s %12.1f %12.1f" % (connections, "%dK" % (size // 1024), n / accepted,
                                                     n / delivered))
    finally:
        folder.cleanup()


QUOTA_SESSIONS = 20
# Far above what a run stores: every delivery is judged, none refused.
QUOTA_BYTES = 2000000000


def start_quota_server(bin_dir):
    dorvex.BIN_DIR = bin_dir
    folder = ProgramFolder()
    ports = {"admin": free_port(), "smtp": free_port()}
    folder.write_service_cfg(ports)
    users = ["u%02d" % i for i in range(QUOTA_SESSIONS)]
    dorvex.write_mail_domain(folder, users)
    folder.write("userauth.cfg", folder.read("userauth.cfg").replace(
        "</password>\r\n</item>", "</password>\r\n<mailquota>%d</mailquota>\r\n</item>" % QUOTA_BYTES))
    folder.serve(ports.values())
    return folder, ports["smtp"], users


def delivered_rate(folder, port, users, messages):
    """Messages per second from the first MAIL FROM until every one is in its mailbox."""
    per = messages // QUOTA_SESSIONS
    targets = [users[i % len(users)] for i in range(QUOTA_SESSIONS)]
    inboxes = [os.path.join(folder.path, "store", u, "INBOX", "*") for u in set(targets)]

    def stored():
        return sum(len(glob.glob(i)) for i in inboxes)

    before = stored()
    body = make_body(5 * 1024)
    start = time.time()

    async def run():
        await asyncio.gather(*(sender(port, per, body, rcpt="%s@example.test" % t) for t in targets))
    asyncio.run(run())
    while stored() < before + per * QUOTA_SESSIONS:
        if time.time() - start > 600:
            raise TimeoutError("delivery did not finish")
        time.sleep(0.01)
    return per * QUOTA_SESSIONS / (time.time() - start)


def quota_step(args):
    builds = [("this", dorvex.BIN_DIR)] + ([("before", os.path.abspath(args.before))] if args.before else [])
    servers = {}
    try:
        for name, bin_dir in builds:
            servers[name] = start_quota_server(bin_dir)
            # Not measured: every mailbox's folders and usage file made.
            delivered_rate(*servers[name], QUOTA_SESSIONS)
        print("%-22s %-6s %22s" % ("20 sessions into", "build", "delivered msg/s"))
        for mailboxes in (1, QUOTA_SESSIONS):
            rates = {name: [] for name, _ in builds}
            for run in range(args.runs):
                # Each build goes first in turn: neither profits from the other's wake.
                for name, _ in (builds if run % 2 == 0 else builds[::-1]):
                    folder, port, users = servers[name]
                    rates[name].append(delivered_rate(folder, port, users[:mailboxes], args.messages))
            for name, _ in builds:
                r = rates[name]
                print("%-22s %-6s %22s" % ("%d mailbox%s" % (mailboxes, "es" if mailboxes > 1 else ""), name,
                                           "%.1f [%.1f-%.1f]" % (statistics.median(r), min(r), max(r))),
                      flush=True)
    finally:
        for folder, _, _ in servers.values():
            folder.cleanup()


if __name__ == "__main__":
    if "--quota" in sys.argv:
        parser = argparse.ArgumentParser()
        parser.add_argument("--quota", action="store_true")
        parser.add_argument("--runs", type=int, default=3)
        parser.add_argument("--messages", type=int, default=400)
        parser.add_argument("--before", metavar="BINDIR")
        quota_step(parser.parse_args())
    else:
        main()
