"""Connections served and then refused, and sanitizer reports, under a flood
of achieved addresses: each run starts ./Dorvex /alone with 10 places and
ten connections per address before login on each named service (implicit
TLS by default); ten addresses each log in once with an account of their
own, then each holds 10 idle connections that connect again as soon as
theirs are closed; meanwhile right users log in one after another, each
from an address of its own, 10 s allowed each, for the given seconds.

Per run and service: right users in / tries, served-then-refused pairs (a
right user's address with both "Connect from A" and a refusal "limit. ( A )"
in the service's log: its one connection was served and then refused), the
server's exit, and the first sanitizer report of its output.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/served_refused.py
    [--runs 10] [--seconds 90] [--services imap4ssl,pop3ssl] [--connections 10]
Exit status 1 when any run had a pair, a sanitizer report or a crash.
"""
import argparse
import contextlib
import os
import re
import resource
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dorvex  # noqa: E402
import floods  # noqa: E402
import sessionfuzz  # noqa: E402

USERS = ["ann"] + ["u%d" % i for i in range(100)]
PLACES = 10


def start_server(services):
    folder = dorvex.ProgramFolder()
    ports = {name: dorvex.free_port() for name in ("admin",) + tuple(services)}
    folder.write_service_cfg(ports)
    cfg = folder.read("service.cfg")
    for name in services:
        cfg = re.sub(r"(<%s>.*?)<maxconnectnum>50</maxconnectnum>" % name,
                     r"\g<1><maxconnectnum>%d</maxconnectnum>\n<maxconnectsperip>10</maxconnectsperip>" % PLACES,
                     cfg, flags=re.S)
    folder.write("service.cfg", cfg)
    dorvex.write_mail_domain(folder, USERS)
    folder.serve(ports.values(), output="dorvex.out")
    return folder, ports


def flood_run(folder, service, port, network, seconds, connections, result):
    achievers = floods.addresses(network, 10)
    for i, address in enumerate(achievers):
        floods.achieve(service, port, address, user="u%d" % (90 + i))
    sources = [a for a in achievers for _ in range(connections)]
    right = []
    ok = 0
    with contextlib.ExitStack() as churns:
        for part in range(4):
            churns.enter_context(floods.Churn(port, sources[part::4], delay=0.0))
        ends = time.monotonic() + seconds
        while time.monotonic() < ends:
            n = len(right)
            source = "127.%d.%d.%d" % (network + 1, n // 250 + 1, n % 250 + 1)
            right.append(source)
            took, _ = floods.timed_logins(service, port, [source], users=["u%d" % (n % 80)], timeout=10)
            ok += took[0] is not None
    result[service] = (ok, right)


def one_run(services, seconds, connections):
    folder, ports = start_server(services)
    try:
        result = {}
        threads = [threading.Thread(target=flood_run, args=(folder, service, ports[service], 120 + 10 * n, seconds,
                                                            connections, result))
                   for n, service in enumerate(services)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        alive = folder.process.poll() is None
        if alive:
            folder.stop()
        status = folder.process.returncode
        rows = {}
        for service in services:
            ok, right = result.get(service, (0, []))
            log = folder.read("logs/" + sessionfuzz.LOGS[service])
            served = set(re.findall(r"Connect from ([0-9.]+)", log))
            refused = set(re.findall(r"attatch maximum limit\. \( (\S+) \)", log))
            pairs = sorted(set(right) & served & refused)
            rows[service] = (ok, len(right), pairs)
        with open(os.path.join(folder.path, "dorvex.out"), "rb") as f:
            output = f.read()
        report = None
        for mark in sessionfuzz.SANITIZER_MARKS:
            at = output.find(mark)
            if at >= 0:
                report = output[at:at + 400].decode(errors="replace").splitlines()[0:3]
                break
        return rows, ("running" if alive else "ended"), status, report
    finally:
        folder.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=90)
    parser.add_argument("--services", default="imap4ssl,pop3ssl")
    parser.add_argument("--connections", type=int, default=10, help="idle connections of each achieved address")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    services = args.services.split(",")
    bad = 0
    for run in range(args.runs):
        rows, state, status, report = one_run(services, args.seconds, args.connections)
        faulty = bool(report) or state != "running" or status not in (0, None)
        for service, (ok, tries, pairs) in rows.items():
            faulty = faulty or bool(pairs)
            print("run %d %-9s right users in %d/%d, served-then-refused pairs %d %s" % (
                run + 1, service, ok, tries, len(pairs), " ".join(pairs[:5])))
        print("run %d server %s at the end, exit %s, sanitizer: %s" % (
            run + 1, state, status, " | ".join(report) if report else "none"), flush=True)
        bad += faulty
    print("%d of %d runs with a pair, a sanitizer report or a crash" % (bad, args.runs))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
