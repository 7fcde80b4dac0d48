"""Wrong-password attempts a second that guessers on 127.0.0.1 get answered
by POP3, FTP and VEXO of ./Dorvex /alone, and how many of them had their
password checked (the service log's failures less its unchecked refusals):
each run starts a fresh server and guesses with parallel connections for a
fixed window; the median of three runs and their spread are printed.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/login_rate.py [seconds] [connections]
"""
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from dorvex import ProgramFolder, free_port  # noqa: E402

SECRET = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"  # "secret"

# Per protocol: service name, the two commands of one attempt and the prefix of a refusal.
PROTOCOLS = {
    "pop3": ("pop3", ("USER alice", "PASS wrong"), b"-ERR"),
    "ftp": ("ftp", ("USER alice", "PASS wrong"), b"530"),
    "vexo": ("vexo", ("USER alice", "PASS wrong"), b"@ FAIL"),
}
FAILED = "not found or password error"
UNCHECKED = "login refused after too many failures"


class Guesser:
    def __init__(self, port):
        self.port = port
        self.sock = None

    def connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        self.reader = self.sock.makefile("rb")
        self.reader.readline()  # greeting

    def attempt(self, commands, refusal):
        """One wrong password; True when it was answered as refused."""
        for _ in range(2):
            try:
                if self.sock is None:
                    self.connect()
                reply = b""
                for command in commands:
                    self.sock.sendall(command.encode() + b"\r\n")
                    reply = self.reader.readline()
                    if not reply:
                        raise ConnectionError
                return reply.startswith(refusal)
            except (OSError, ConnectionError):
                self.close()
        return False

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def one_run(protocol, seconds, connections):
    service, commands, refusal = PROTOCOLS[protocol]
    folder = ProgramFolder()
    try:
        port = free_port()
        folder.write_service_cfg({service: port, "admin": free_port()})
        folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>main.com</domain>\n<type>1</type>\n"
                                   "</item>\n</domain>\n<domainalias/>\n</database>\n")
        folder.write("userauth.cfg", "<database>\n<user>\n<item>\n<name>alice</name>\n<domain></domain>\n"
                                     "<password>%s</password>\n<netstorecontrol>1</netstorecontrol>\n</item>\n"
                                     "</user>\n<useralias/>\n</database>\n" % SECRET)
        folder.write("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        os.makedirs(os.path.join(folder.path, "store", "alice"))
        folder.start()
        folder.wait_for_port(port)
        answered = [0] * connections
        deadline = time.monotonic() + seconds

        def guess(slot):
            guesser = Guesser(port)
            while time.monotonic() < deadline:
                if guesser.attempt(commands, refusal):
                    answered[slot] += 1
            guesser.close()

        threads = [threading.Thread(target=guess, args=(i,)) for i in range(connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        folder.stop()
        log = folder.read("logs/%s.log" % service)
        checked = log.count(FAILED) - log.count(UNCHECKED)
        return sum(answered) / seconds, checked / seconds
    finally:
        folder.cleanup()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    for protocol in PROTOCOLS:
        runs = [one_run(protocol, seconds, connections) for _ in range(3)]
        for label, index in (("answered", 0), ("checked", 1)):
            rates = sorted(run[index] for run in runs)
            print("%-5s %-8s %8.2f attempts/s (runs %s)" % (protocol, label, statistics.median(rates),
                                                           ", ".join("%.2f" % r for r in rates)), flush=True)


if __name__ == "__main__":
    main()
