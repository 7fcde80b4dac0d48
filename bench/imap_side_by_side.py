"""IMAP side by side: ./Dorvex /alone (one or more builds) and Dovecot on the
same 10,000 messages on 127.0.0.1.

Figures, each the median of three runs with their spread, every system in
every run:
  first   LOGIN, SELECT and FETCH 1:* (FLAGS UID RFC822.SIZE) on a folder no
          IMAP session has opened yet (every file new);
  repeat  the same FETCH once more in that session;
  again   a new session: LOGIN, SELECT and the same FETCH;
  append  APPEND of 5 messages of 10 MB each;
  list0   100 LIST "" "*" on an account without messages (a folder made
          by CREATE beside INBOX);
  list    the same on the full account, after the FETCHes;
  copy    COPY 1:1000 into that other folder;
  append1k  APPEND of 1,000 of the messages one by one into it.
Each Dorvex figure is printed with its ratio to Dovecot's.

Dovecot (Debian dovecot-imapd, installed here when missing, with service
start disabled) runs from a temporary folder with its own base_dir and
passwd-file, as bench/side_by_side.py sets it up; no system instance is used.

Usage (as root for Dovecot):
  /usr/bin/python3 bench/imap_side_by_side.py --dorvex after=build-rel/bin [--dorvex before=DIR]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import dorvex  # noqa: E402
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402
from side_by_side import USER, start_dovecot  # noqa: E402

MESSAGES = 10000
RUNS = 3
BIG = 10 * 1024 * 1024
BIG_COUNT = 5
FETCH = b"FETCH 1:* (FLAGS UID RFC822.SIZE)"
LISTS = 100
COPIED = 1000


def message(i):
    """About 4.5 KB of mail text with CR LF lines, one of them starting with a dot."""
    lines = [b"From: sender%d@remote.test" % i, b"To: %s@example.test" % USER.encode(),
             b"Subject: message %d" % i, b"Message-ID: <%d@remote.test>" % i, b""]
    lines += [b"line %02d of message %d: the quick brown fox jumps over the lazy dog" % (n, i)
              for n in range(70)]
    lines.insert(20, b".a line that starts with a dot")
    return b"\r\n".join(lines) + b"\r\n"


def wire_form(text):
    return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in text.split(b"\r\n")[:-1]) + b"\r\n.\r\n"


class Client:
    """A raw IMAP client: whole replies read up to their tagged line."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.count = 0
        self.buffer = b""
        self.read_until(b"\r\n")

    def read_until(self, end):
        while True:
            at = self.buffer.find(end)
            if at >= 0:
                reply, self.buffer = self.buffer[:at + len(end)], self.buffer[at + len(end):]
                return reply
            data = self.sock.recv(1 << 20)
            if not data:
                raise ConnectionError("closed")
            self.buffer += data

    def command(self, text, literal=None):
        self.count += 1
        tag = b"t%d" % self.count
        if literal is None:
            self.sock.sendall(tag + b" " + text + b"\r\n")
        else:
            self.sock.sendall(tag + b" " + text + b" {%d}\r\n" % len(literal))
            self.read_until(b"\r\n")  # the go-ahead
            self.sock.sendall(literal + b"\r\n")
        # The tagged line: at the start of the reply or after a line end.
        searched = 0
        while True:
            if self.buffer.startswith(tag + b" "):
                reply = b""
                break
            at = self.buffer.find(b"\r\n" + tag + b" ", searched)
            if at >= 0:
                reply, self.buffer = self.buffer[:at + 2], self.buffer[at + 2:]
                break
            searched = max(0, len(self.buffer) - len(tag) - 3)
            data = self.sock.recv(1 << 20)
            if not data:
                raise ConnectionError("closed")
            self.buffer += data
        status = self.read_until(b"\r\n")
        if status.split(b" ")[1] != b"OK":
            raise RuntimeError("%r: %r" % (text, status))
        return reply

    def close(self):
        self.sock.close()


def timed(action):
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


class DorvexSystem:
    """./Dorvex /alone of one build, serving the given services on free ports
    (ports: service name -> port) for USER."""

    def __init__(self, name, bin_dir, services=("imap4",)):
        self.name = name
        dorvex.BIN_DIR = bin_dir
        self.folder = ProgramFolder()
        self.ports = {service: free_port() for service in services}
        self.folder.write_service_cfg(dict(self.ports, admin=free_port()))
        write_mail_domain(self.folder, [USER])
        self.folder.serve(list(self.ports.values()))
        self.port = self.ports.get("imap4")

    def stop(self):
        self.folder.cleanup()


class DorvexImap(DorvexSystem):
    def fill(self, messages):
        store = os.path.join(self.folder.path, "store", USER)
        shutil.rmtree(store, ignore_errors=True)
        inbox = os.path.join(store, "INBOX")
        os.makedirs(inbox)
        # As delivery names them: time.number.thread,S=size, no UID yet.
        for i, text in enumerate(messages):
            wire = wire_form(text)
            with open(os.path.join(inbox, "1700000000.%d.1,S=%d" % (i, len(wire))), "wb") as f:
                f.write(wire)


class DovecotSystem:
    """Dovecot from a temporary folder, its login services (imap, pop3) on
    free ports without TLS (ports: protocol -> port); USER's mail in
    self.mail."""
    name = "Dovecot"
    # Config text a bench adds to the listeners'.
    EXTRA_CONFIG = ""

    def __init__(self, protocols=("imap",)):
        self.root = tempfile.mkdtemp(prefix="bench-dovecot-")
        os.chmod(self.root, 0o755)
        self.ports = {protocol: free_port() for protocol in protocols}
        self.mail = os.path.join(self.root, "mail")
        services = "".join("""service {0}-login {{
  inet_listener {0} {{
    port = {1}
  }}
  inet_listener {0}s {{
    port = 0
  }}
}}
""".format(protocol, port) for protocol, port in self.ports.items()) + self.EXTRA_CONFIG
        self.conf, _ = start_dovecot(os.path.join(self.root, "dovecot"), self.mail, " ".join(protocols),
                                     services, tuple(self.ports.values()))
        self.port = self.ports.get("imap")

    def stop(self):
        subprocess.run(["doveadm", "-c", self.conf, "stop"], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


class DovecotImap(DovecotSystem):
    def fill(self, messages):
        home = os.path.join(self.mail, USER)
        shutil.rmtree(home, ignore_errors=True)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(home, sub))
        for i, text in enumerate(messages):
            with open(os.path.join(home, "new", "1700000000.M%dP1.bench" % i), "wb") as f:
                f.write(text)
        for top, dirs, files in os.walk(home):
            for n in dirs + files:
                os.chown(os.path.join(top, n), 65534, 65534)
        os.chown(home, 65534, 65534)


def ensure_dovecot(protocols=("imap",)):
    if shutil.which("dovecot") and all(os.path.exists("/usr/lib/dovecot/" + p) for p in protocols):
        return True
    if os.getuid() != 0:
        return False
    # Package scripts must not start a system Dovecot.
    policy = "/usr/sbin/policy-rc.d"
    added = not os.path.exists(policy)
    if added:
        with open(policy, "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(policy, 0o755)
    try:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] +
                       ["dovecot-%sd" % p for p in protocols],
                       check=True, env=env, stdout=subprocess.DEVNULL)
    finally:
        if added:
            os.unlink(policy)
    return shutil.which("dovecot") is not None and all(os.path.exists("/usr/lib/dovecot/" + p)
                                                       for p in protocols)


def lists(client):
    """LISTS times LIST "" "*"; every reply must name INBOX and the other folder."""
    def run():
        for _ in range(LISTS):
            reply = client.command(b'LIST "" "*"')
            if b'"INBOX"' not in reply and b" INBOX\r\n" not in reply or b"Copies" not in reply:
                raise RuntimeError("LIST: %r" % reply)
    return timed(run)[0]


def measure(system, messages, big):
    figures = {}
    system.fill([])
    client = Client(system.port)
    client.command(b"LOGIN %s secret" % USER.encode())
    client.command(b"CREATE Copies")
    figures["list0"] = lists(client)
    client.close()
    system.fill(messages)
    client = Client(system.port)
    start = time.perf_counter()
    client.command(b"LOGIN %s secret" % USER.encode())
    client.command(b"SELECT INBOX")
    reply = client.command(FETCH)
    figures["first"] = time.perf_counter() - start
    if reply.count(b" FETCH (") != MESSAGES:
        raise RuntimeError("%s: %d FETCH lines" % (system.name, reply.count(b" FETCH (")))
    figures["repeat"], _ = timed(lambda: client.command(FETCH))
    client.close()
    other = Client(system.port)
    start = time.perf_counter()
    other.command(b"LOGIN %s secret" % USER.encode())
    other.command(b"SELECT INBOX")
    other.command(FETCH)
    figures["again"] = time.perf_counter() - start
    figures["append"], _ = timed(lambda: [other.command(b"APPEND INBOX", big) for _ in range(BIG_COUNT)])
    other.command(b"CREATE Copies")
    figures["list"] = lists(other)
    figures["copy"], reply = timed(lambda: other.command(b"COPY 1:%d Copies" % COPIED))
    figures["append1k"], _ = timed(lambda: [other.command(b"APPEND Copies", text) for text in messages[:COPIED]])
    other.command(b"SELECT Copies")
    reply = other.command(b"FETCH 1:* (FLAGS)")
    if reply.count(b" FETCH (") != 2 * COPIED:
        raise RuntimeError("%s: %d messages in Copies" % (system.name, reply.count(b" FETCH (")))
    other.close()
    return figures


def run_side_by_side(systems, measure_one, keys, digits=3):
    """RUNS rounds of measure_one(system) -> {key: seconds} over every system,
    each round printed; then each key's median with its spread and its ratio
    to Dovecot's median. Stops every system at the end."""
    results = {s.name: [] for s in systems}
    try:
        for run in range(RUNS):
            for system in systems:
                results[system.name].append(measure_one(system))
                print("run %d %-16s %s" % (run + 1, system.name, "  ".join(
                    "%s %.*f s" % (key, digits, value) for key, value in results[system.name][-1].items())),
                      flush=True)
    finally:
        for system in systems:
            system.stop()
    oracle = results.get("Dovecot")
    print("\nmedian of %d runs (min-max), ratio to Dovecot's median" % RUNS)
    for key in keys:
        for name, runs in results.items():
            values = sorted(r[key] for r in runs)
            median = statistics.median(values)
            ratio = ""
            if oracle and name != "Dovecot":
                ratio = "  %.2fx" % (median / statistics.median(r[key] for r in oracle))
            print("%-7s %-16s %*.*f s  (%.*f-%.*f)%s" % (key, name, digits + 5, digits, median, digits, values[0],
                                                         digits, values[-1], ratio))


def run_builds(doc, default_bin, measure_one, keys, digits=3, dorvex_class=DorvexImap,
               dovecot_class=DovecotImap, protocols=("imap",)):
    """The command line of a side-by-side script (--dorvex NAME=BINDIR, more
    than once), then run_side_by_side on those builds and Dovecot."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dorvex", action="append", default=[], metavar="NAME=BINDIR",
                        help="a Dorvex build to measure (default: after=%s)" % default_bin)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.dorvex] or [["after", os.path.join(HERE, "..", default_bin)]]
    services = tuple({"imap": "imap4"}.get(p, p) for p in protocols)
    systems = []
    try:
        for name, path in builds:
            systems.append(dorvex_class("Dorvex " + name, os.path.abspath(path), services))
        if ensure_dovecot(protocols):
            systems.append(dovecot_class(protocols))
        else:
            print("Dovecot not installed (or not root): Dorvex figures only")
    except BaseException:
        for system in systems:
            system.stop()
        raise
    run_side_by_side(systems, measure_one, keys, digits)


def main():
    messages = [message(i) for i in range(MESSAGES)]
    big = (b"Subject: big\r\n\r\n" + b"x" * 998 + b"\r\n") * (BIG // 1000)
    run_builds(__doc__, os.path.join("build-rel", "bin"), lambda system: measure(system, messages, big),
               ("first", "repeat", "again", "append", "list0", "list", "copy", "append1k"))


if __name__ == "__main__":
    main()
