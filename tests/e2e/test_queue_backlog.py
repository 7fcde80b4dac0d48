#!/usr/bin/python3
"""A server with a large queue: relayed mail held by a peer that never
answers stays queued, each message in the peer's list without a worker,
while the local copies of the same messages go to their mailboxes at once.
A SIGTERM then ends within 15 seconds, exits 0 with its running
mark removed and no stop failure logged; the next start opens SMTP, POP3 and
IMAP within 10 seconds, after a clean stop and after a kill alike (its usage
recount runs beside the open ports). Once the peer answers, the queue
drains: every local message answered 250 is in its mailbox once, every
relayed one reached the peer, and the usage files match the mailboxes."""
import os
import re
import signal
import smtplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, queued, wait_for, write_mail_domain  # noqa: E402
from test_stop_under_load import mailbox_usage, usage_file  # noqa: E402

USERS = ("alice", "bob", "carol")
CLIENTS = 8
FIRST_BACKLOG = 2500
SECOND_BACKLOG = 800
STOP_LIMIT = 15
OPEN_LIMIT = 10
SUBJECT = re.compile(rb"^Subject: backlog (\d+)\r?$", re.M)


class BlackHole:
    """A peer that takes connections into its listen queue and never says a word."""

    def __init__(self, port):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen(128)

    def close(self):
        self.socket.close()


class Senders:
    """CLIENTS SMTP clients that send messages first..first+count-1, each to one
    local user and every second one to a relayed address too. answered holds
    the numbers the server answered 250."""

    def __init__(self, port, first, count):
        self.port = port
        self.next = first
        self.end = first + count
        self.lock = threading.Lock()
        self.answered = set()
        self.errors = []
        threads = [threading.Thread(target=self.send) for _ in range(CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=600)

    def take(self):
        with self.lock:
            if self.next >= self.end:
                return None
            self.next += 1
            return self.next - 1

    def send(self):
        n = self.take()
        while n is not None:
            try:
                with smtplib.SMTP("127.0.0.1", self.port, timeout=120) as client:
                    client.ehlo("client.test")
                    while n is not None:
                        to = ["%s@example.test" % USERS[n % len(USERS)]]
                        if n % 2:
                            to.append("r%d@far.test" % n)
                        client.sendmail("sender@example.test", to,
                                        "Subject: backlog %d\r\n\r\n%s" % (n, "a line of the body\r\n" * (n % 20)))
                        with self.lock:
                            self.answered.add(n)
                        n = self.take()
            except (OSError, smtplib.SMTPException) as error:
                # That message was not answered 250; the next one is tried on a new session.
                with self.lock:
                    self.errors.append(repr(error))
                n = self.take()


def stored_numbers(folder, user):
    """The backlog number of every message in the user's INBOX."""
    inbox = os.path.join(folder.path, "store", user, "INBOX")
    numbers = []
    for name in os.listdir(inbox) if os.path.isdir(inbox) else []:
        if name.startswith("."):
            continue
        with open(os.path.join(inbox, name), "rb") as f:
            found = SUBJECT.search(f.read())
        if found:
            numbers.append(int(found.group(1)))
    return numbers


class QueueBacklogTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.smtp, self.pop3, self.imap = free_port(), free_port(), free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.smtp, "pop3": self.pop3,
                                       "imap4": self.imap})
        write_mail_domain(self.folder, USERS + ("sender",))
        self.peer_port = free_port()
        self.peer = BlackHole(self.peer_port)
        self.sink = None
        self.folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
        # A held delivery would wait a minute for the peer: only the stop's cut ends it.
        self.folder.set_children("system.cfg", "database/smtpoption/option",
                                 "<remotetimeout>60</remotetimeout><retryinterval>1</retryinterval>")
        self.folder.set_children("system.cfg", "database/smtpoption/delivery",
                                 "<allowdomainhost>1</allowdomainhost>")
        self.route(self.peer_port)

    def tearDown(self):
        self.folder.cleanup()
        self.peer.close()
        if self.sink:
            self.sink.stop()

    def route(self, port):
        self.folder.set_children("system.cfg", "database/smtpoption/domaindelivery",
                                 "<domainhost>far.test:127.0.0.1:%d</domainhost>" % port)

    def start(self, round_):
        """Starts the server; the seconds until SMTP, POP3 and IMAP are all open."""
        began = time.monotonic()
        self.folder.start(output="console-%d.txt" % round_)
        for port in (self.smtp, self.pop3, self.imap):
            self.folder.wait_for_port(port, timeout=120)
        return time.monotonic() - began

    def stop(self):
        """SIGTERM; the seconds until the process ended, and its exit status."""
        began = time.monotonic()
        self.folder.process.send_signal(signal.SIGTERM)
        status = self.folder.process.wait(timeout=120)
        return time.monotonic() - began, status

    def test_stop_and_start_beside_a_large_queue(self):
        mark = os.path.join(self.folder.path, "running.mark")
        answered = set()

        opened = self.start(0)
        sent = Senders(self.smtp, 0, FIRST_BACKLOG)
        answered |= sent.answered
        self.assertGreater(len(answered), FIRST_BACKLOG * 9 // 10, sent.errors[:5])
        backlog = len(queued(self.folder))
        relayed = sum(1 for n in answered if n % 2)
        self.assertGreaterEqual(backlog, relayed * 9 // 10, "the peer did not hold the queue up")
        # Local mail never waits behind it.
        wait_for(lambda: sum(len(stored_numbers(self.folder, user)) for user in USERS) >= len(answered),
                 "every local copy in its mailbox while the peer holds its mail", timeout=120)
        took, status = self.stop()
        log = self.folder.read("logs/system.log")
        self.assertEqual(0, status, log[-3000:])
        self.assertLess(took, STOP_LIMIT, "a stop beside %d queued messages" % backlog)
        self.assertFalse(os.path.exists(mark))
        self.assertNotIn("stop failure", log)
        self.assertNotIn("Unable to create queue delivery thread", self.folder.read("logs/queue.log"))

        opened = self.start(1)
        self.assertLess(opened, OPEN_LIMIT, "a start beside %d queued messages" % len(queued(self.folder)))
        # More mail behind the held deliveries, then a kill: the next start counts the usage again.
        sent = Senders(self.smtp, FIRST_BACKLOG, SECOND_BACKLOG)
        answered |= sent.answered
        self.folder.kill()
        self.assertTrue(os.path.exists(mark))

        # The peer answers from now on.
        self.peer.close()
        self.sink = SmtpSink(self.folder.path)
        self.sink.wait_ready()
        self.route(self.sink.port)
        backlog = len(queued(self.folder))
        opened = self.start(2)
        self.assertLess(opened, OPEN_LIMIT, "a start after a kill beside %d queued messages" % backlog)
        wait_for(lambda: "Counted the usage of" in self.folder.read("logs/system.log"), "the usage recount",
                 timeout=300)
        wait_for(lambda: not queued(self.folder), "the queue to drain", timeout=600)

        stored = {}
        for user in USERS:
            for n in stored_numbers(self.folder, user):
                stored[n] = stored.get(n, 0) + 1
        lost = sorted(n for n in answered if n not in stored)
        doubled = sorted(n for n, times in stored.items() if times > 1)
        self.assertEqual([], lost[:20], "%d answered messages are not in their mailboxes" % len(lost))
        self.assertEqual([], doubled[:20], "%d messages were delivered twice" % len(doubled))
        relayed = set()
        for _, recipients, _ in self.sink.messages():
            relayed.update(int(r[1:r.index("@")]) for r in recipients.split(";") if r.endswith("@far.test"))
        self.assertEqual([], sorted(n for n in answered if n % 2 and n not in relayed)[:20])

        took, status = self.stop()
        self.assertEqual(0, status, self.folder.read("logs/system.log")[-3000:])
        self.assertLess(took, STOP_LIMIT)
        self.assertFalse(os.path.exists(mark))
        for user in USERS:
            self.assertEqual(usage_file(self.folder, user), mailbox_usage(self.folder, user), user)


if __name__ == "__main__":
    unittest.main()
