#!/usr/bin/python3
"""SIGTERM while mail is being taken, delivered into mailboxes and relayed, and
IMAP clients read it or send garbage and unfinished literals: each
stop ends every worker before the process exits, so it exits with status 0 and
no sanitizer report, removes its running mark, and leaves usage files that
match the mailboxes, which the next start trusts without counting again."""
import imaplib
import os
import random
import re
import signal
import smtplib
import socket
import ssl
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, wait_for, write_mail_domain  # noqa: E402

ROUNDS = 12
# Rounds whose stop also meets a relayed message held by a receiver that never answers.
STALLED_ROUNDS = (0, 6)
USERS = ("alice", "bob", "carol")
RECOUNT_LINE = "did not stop cleanly"
SANITIZER = re.compile(r"Sanitizer|runtime error:")
SIZE_IN_NAME = re.compile(r",S=(\d+)")


def mailbox_usage(folder, user):
    """(bytes, messages) of the mailbox as a count of its folders gives them."""
    size = count = 0
    root = os.path.join(folder.path, "store", user)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        if dirpath == root:
            continue  # the account's own files
        for name in filenames:
            if name.startswith("."):
                continue
            found = SIZE_IN_NAME.search(name[name.rfind(","):]) if "," in name else None
            size += int(found.group(1)) if found else os.path.getsize(os.path.join(dirpath, name))
            count += 1
    return size, count


def usage_file(folder, user):
    """(bytes, messages) the usage file says, None when there is none."""
    path = os.path.join(folder.path, "store", user, "mailsize.dat")
    if not os.path.exists(path):
        return None
    size = count = 0
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            fields = line.split()
            if len(fields) == 2 and "S" not in line:
                size += int(fields[0])
                count += int(fields[1])
    return size, count


class Load:
    """Clients that work until stopped: local mail, a group and relayed mail by
    SMTP; IMAP readers and IMAP clients sending garbage."""

    def __init__(self, port, imap):
        self.port = port
        self.imap = imap
        self.done = threading.Event()
        self.sent = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.send, args=(kind, n)) for n, kind in
                        enumerate(("local", "group", "relay"))]
        self.threads += [threading.Thread(target=self.read, args=(user,)) for user in USERS[:2]]
        self.threads += [threading.Thread(target=self.garble, args=(n,)) for n in range(2)]
        for thread in self.threads:
            thread.start()

    def read(self, user):
        while not self.done.is_set():
            try:
                with imaplib.IMAP4("127.0.0.1", self.imap, timeout=30) as client:
                    client.login(user, "secret")
                    while not self.done.is_set():
                        client.select("INBOX")
                        client.search(None, "ALL")
                        client.fetch("1:*", "(FLAGS RFC822.SIZE BODY.PEEK[HEADER] BODYSTRUCTURE)")
                        client.store("1:2", "+FLAGS", "(\\Seen)")
            except (OSError, imaplib.IMAP4.error, imaplib.IMAP4.abort):
                self.done.wait(0.05)

    def garble(self, seed):
        rng = random.Random(seed)
        lines = [b"a1 LOGIN alice secret\r\n", b"a2 SELECT INBOX\r\n", b"a3 APPEND INBOX {%d}\r\n",
                 b"a4 FETCH 1:* (BODY[])\r\n", b"\r\n", b"a5 SEARCH TEXT {5}\r\nab", b"\x00\xff\r\r\n",
                 b"a6 UID FETCH 1:* (FLAGS" + b"x" * 3000 + b")\r\n", b"* \"\\\r\n"]
        while not self.done.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.imap), timeout=30) as conn:
                    for _ in range(rng.randint(1, 20)):
                        line = rng.choice(lines)
                        if b"%d" in line:
                            line = line % rng.randint(1, 100000)
                        conn.sendall(line)
                        if rng.random() < 0.5:
                            conn.recv(65536)
            except OSError:
                self.done.wait(0.05)

    def send(self, kind, n):
        i = 0
        while not self.done.is_set():
            try:
                with smtplib.SMTP("127.0.0.1", self.port, timeout=30) as client:
                    client.ehlo("client.test")
                    if kind == "relay":
                        client.starttls(context=ssl._create_unverified_context())
                        client.login("alice", "secret")
                    while not self.done.is_set():
                        i += 1
                        to = {"local": ["%s@example.test" % USERS[i % 3], "%s@example.test" % USERS[(i + 1) % 3]],
                              "group": ["team@example.test"],
                              "relay": ["r%d@far.test" % i, "bob@example.test"]}[kind]
                        client.sendmail("alice@example.test", to, "Subject: load %d-%d\r\n\r\n%s\r\n"
                                        % (n, i, "line of the body\r\n" * (i % 50)))
                        with self.lock:
                            self.sent += 1
            except (OSError, smtplib.SMTPException):
                # The server stops under the clients.
                if not self.done.wait(0.05):
                    continue

    def stop(self):
        self.done.set()
        for thread in self.threads:
            thread.join(timeout=120)


class StopUnderLoadTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        stalls = [arg for round_ in STALLED_ROUNDS for arg in ("--stall-once", "stall%d@far.test" % round_)]
        self.sink = SmtpSink(self.folder.path, "--delay", "0.2", *stalls)
        self.port, self.imap = free_port(), free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port, "imap4": self.imap})
        write_mail_domain(self.folder, USERS, groups={"team": "alice;bob;carol"})
        self.folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
        self.folder.set_children("system.cfg", "database/smtpoption/option",
                                 "<remotetimeout>30</remotetimeout><retryinterval>1</retryinterval>")
        self.folder.set_children("system.cfg", "database/smtpoption/delivery", "<allowdomainhost>1</allowdomainhost>")
        self.folder.set_children("system.cfg", "database/smtpoption/domaindelivery",
                                 "<domainhost>far.test:127.0.0.1:%d</domainhost>" % self.sink.port)
        self.sink.wait_ready()

    def tearDown(self):
        self.folder.cleanup()
        self.sink.stop()

    def send_stalled(self, round_):
        """A relayed message the receiver never answers; returns once the receiver holds it."""
        stalled = os.path.join(self.sink.folder, "stalled")
        if os.path.exists(stalled):
            os.unlink(stalled)
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as client:
            client.ehlo("client.test")
            client.starttls(context=ssl._create_unverified_context())
            client.login("alice", "secret")
            client.sendmail("alice@example.test", ["stall%d@far.test" % round_], "Subject: stalled\r\n\r\nbody\r\n")
        wait_for(lambda: os.path.exists(stalled), "the stalled delivery")

    def delivered(self):
        return sum(mailbox_usage(self.folder, user)[1] for user in USERS)

    def test_sigterm_under_delivery_and_relay_load(self):
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                console = "console-%d.txt" % round_
                self.folder.start(output=console)
                self.folder.wait_for_port(self.port)
                self.folder.wait_for_port(self.imap)
                self.assertNotIn(RECOUNT_LINE, self.folder.read("logs/system.log"))
                before, relayed = self.delivered(), len(self.sink.messages())
                load = Load(self.port, self.imap)
                try:
                    # Stopped while deliveries and relays are under way.
                    wait_for(lambda: self.delivered() >= before + 10 + round_ % 4 * 5, "deliveries")
                    wait_for(lambda: len(self.sink.messages()) > relayed, "a relayed message")
                    if round_ in STALLED_ROUNDS:
                        self.send_stalled(round_)
                    self.folder.process.send_signal(signal.SIGTERM)
                    status = self.folder.process.wait(timeout=120)
                finally:
                    load.stop()
                output = self.folder.read(console)
                self.assertEqual(0, status, output[-3000:])
                self.assertIsNone(SANITIZER.search(output), output[-3000:])
                self.assertFalse(os.path.exists(os.path.join(self.folder.path, "running.mark")))
                if round_ in STALLED_ROUNDS:
                    # Cut off by the stop and given back to the queue as a deferral, recorded before the exit.
                    self.assertTrue("delivery deferral: stall%d@far.test" % round_ in self.folder.read("logs/queue.log"),
                                    "the held delivery was not recorded before the exit")
                for user in USERS:
                    recorded = usage_file(self.folder, user)
                    if recorded is not None:
                        self.assertEqual(recorded, mailbox_usage(self.folder, user), user)
                self.assertGreater(load.sent, 0)


if __name__ == "__main__":
    unittest.main()
