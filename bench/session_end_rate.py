"""Connections a second that clients get from SMTP, POP3 and IMAP4 of
./Dorvex /alone when each waits for the end of its connection (connect,
greeting, QUIT or LOGOUT, the reply, then the server's close), and the time
from the reply to the close. Two builds side by side in the same runs: each
run starts a fresh server of each build in turn; the median of three runs
and their spread are printed.

Usage: /usr/bin/python3 bench/session_end_rate.py BIN_BEFORE BIN_AFTER [seconds] [clients]
"""
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import dorvex  # noqa: E402

LAST_COMMAND = {"smtp": b"QUIT\r\n", "pop3": b"QUIT\r\n", "imap4": b"a LOGOUT\r\n"}


def session(port, command):
    """One connection to its end: the seconds from the last reply line to the close."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        stream = sock.makefile("rb")
        if not stream.readline():
            raise ConnectionError("no greeting")
        sock.sendall(command)
        replied = None
        while line := stream.readline():
            replied = time.monotonic()
        if replied is None:
            raise ConnectionError("no reply")
        return time.monotonic() - replied


def measure(port, command, seconds, clients):
    """Sessions a second and the median reply-to-close time in ms."""
    waits, errors = [], [0]
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def client():
        mine, failed = [], 0
        while time.monotonic() < deadline:
            try:
                mine.append(session(port, command))
            except OSError:
                failed += 1
        with lock:
            waits.extend(mine)
            errors[0] += failed

    threads = [threading.Thread(target=client) for _ in range(clients)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    return len(waits) / elapsed, 1000 * statistics.median(waits) if waits else float("nan"), errors[0]


def one_run(bin_dir, seconds, clients):
    dorvex.BIN_DIR = bin_dir
    folder = dorvex.ProgramFolder()
    try:
        ports = {name: dorvex.free_port() for name in ("admin", *LAST_COMMAND)}
        folder.write_service_cfg(ports)
        folder.serve([ports[name] for name in LAST_COMMAND])
        return {name: measure(ports[name], command, seconds, clients) for name, command in LAST_COMMAND.items()}
    finally:
        folder.cleanup()


def spread(values, form):
    return (form + " [" + form + "-" + form + "]") % (statistics.median(values), min(values), max(values))


def main():
    before, after = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    runs = {before: [], after: []}
    for _ in range(3):
        for bin_dir in (before, after):
            runs[bin_dir].append(one_run(bin_dir, seconds, clients))
    print("%d clients, %g s a window; median [min-max] of 3 runs" % (clients, seconds))
    print("%-6s %-26s %-26s %-22s %-22s %s" % ("", "before conn/s", "after conn/s", "before reply->close ms",
                                                "after reply->close ms", "errors"))
    for name in LAST_COMMAND:
        row = [name]
        for bin_dir in (before, after):
            row.append(spread([r[name][0] for r in runs[bin_dir]], "%.0f"))
        for bin_dir in (before, after):
            row.append(spread([r[name][1] for r in runs[bin_dir]], "%.1f"))
        errors = sum(r[name][2] for b in (before, after) for r in runs[b])
        print("%-6s %-26s %-26s %-22s %-22s %d" % (*row, errors))


if __name__ == "__main__":
    main()
