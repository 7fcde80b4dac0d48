"""Folders with many messages new to them, side by side: ./Dorvex /alone (one
or more builds) and Dovecot on 127.0.0.1.

INBOX gets 20,000 delivered messages (about 4.5 KB each); one session opens
it and copies them into folders, where every copy is new: 5,000 into New5k,
20,000 into New20k, 10,000 into Ten. Figures, each the median of three runs
with their spread, every system in every run:
  sel5k   three sessions of the user SELECT New5k at the same moment: until
          the last one is answered;
  sel20k  two sessions SELECT New20k at the same moment, likewise;
  fetch   FETCH 1:* (FLAGS RFC822.SIZE) on Ten, right after its SELECT;
  copy    COPY 1:1000 from Ten into another folder.
Each Dorvex figure is printed with its ratio to Dovecot's.

Usage (as root for Dovecot):
  /usr/bin/python3 bench/imap_new_messages.py --dorvex after=build-release/bin [--dorvex before=DIR]
"""
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from imap_side_by_side import Client, message, run_builds, timed  # noqa: E402
from side_by_side import USER  # noqa: E402

DELIVERED = 20000
FOLDERS = (("New5k", 5000), ("New20k", 20000), ("Ten", 10000))
FETCH = b"FETCH 1:* (FLAGS RFC822.SIZE)"
COPIED = 1000


def login(port):
    client = Client(port)
    client.command(b"LOGIN %s secret" % USER.encode())
    return client


def at_once(port, folder, sessions, expected):
    """Seconds from the moment sessions logged-in clients send SELECT folder
    together until the last is answered."""
    clients = [login(port) for _ in range(sessions)]
    replies = [None] * sessions
    go = threading.Barrier(sessions + 1)

    def select(k):
        go.wait()
        replies[k] = clients[k].command(b"SELECT " + folder)

    threads = [threading.Thread(target=select, args=(k,)) for k in range(sessions)]
    for thread in threads:
        thread.start()
    go.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    seconds = time.perf_counter() - start
    for reply in replies:
        if reply is None or b"* %d EXISTS" % expected not in reply:
            raise RuntimeError("SELECT %s: %r" % (folder, (reply or b"")[:200]))
    for client in clients:
        client.close()
    return seconds


def measure(system, messages):
    system.fill(messages)
    client = login(system.port)
    client.command(b"SELECT INBOX")
    for folder, count in FOLDERS:
        client.command(b"CREATE " + folder.encode())
        client.command(b"COPY 1:%d %s" % (count, folder.encode()))
    client.command(b"CREATE Copies")
    client.close()
    figures = {}
    figures["sel5k"] = at_once(system.port, b"New5k", 3, 5000)
    figures["sel20k"] = at_once(system.port, b"New20k", 2, 20000)
    client = login(system.port)
    client.command(b"SELECT Ten")
    figures["fetch"], reply = timed(lambda: client.command(FETCH))
    if reply.count(b" FETCH (") != 10000:
        raise RuntimeError("%s: %d FETCH lines" % (system.name, reply.count(b" FETCH (")))
    figures["copy"], _ = timed(lambda: client.command(b"COPY 1:%d Copies" % COPIED))
    client.close()
    return figures


def main():
    messages = [message(i) for i in range(DELIVERED)]
    run_builds(__doc__, os.path.join("build-release", "bin"), lambda system: measure(system, messages),
               ("sel5k", "sel20k", "fetch", "copy"))


if __name__ == "__main__":
    main()
