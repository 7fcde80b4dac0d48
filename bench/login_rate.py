"""Wrong-password attempts a second that one guesser on 127.0.0.1 gets
answered by POP3, FTP and VEXO of ./Dorvex /alone: each run starts a fresh
server and guesses for a fixed window; the median of three runs and their
spread are printed.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/login_rate.py [seconds]
"""
import os
import socket
import statistics
import sys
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


def one_run(protocol, seconds):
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
        guesser = Guesser(port)
        answered = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if guesser.attempt(commands, refusal):
                answered += 1
        guesser.close()
        return answered / seconds
    finally:
        folder.cleanup()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    for protocol in PROTOCOLS:
        rates = sorted(one_run(protocol, seconds) for _ in range(3))
        print("%-5s %8.2f attempts/s (runs %s)" % (protocol, statistics.median(rates),
                                                     ", ".join("%.2f" % r for r in rates)), flush=True)


if __name__ == "__main__":
    main()
