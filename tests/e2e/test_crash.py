"""Crash safety: clients keep sending while the server is killed with SIGKILL
and started again. Every message answered 250 must end up in each of its
mailboxes exactly once; no message may ever be delivered twice."""
import os
import random
import re
import smtplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import (ProgramFolder, free_port, queued, root_admin, wait_for, write_admin_users,  # noqa: E402
                    write_mail_domain)
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402

MESSAGES = 500
CLIENTS = 4
CRASHES = 3
# Recipient of message n by n % 3, and the mailboxes that then get it: the
# group copy adds a second queued message to every crash window.
ROUTES = (("alice@example.test", ["alice"]), ("bob@example.test", ["bob"]),
          ("team@example.test", ["alice", "bob"]))


def send_while_killing(folder, port, crashes, rng):
    """Sends MESSAGES messages by CLIENTS clients while the server is killed
    and started again at crashes random points; the numbers answered 250."""
    crash_points = sorted(rng.sample(range(MESSAGES // 10, MESSAGES * 9 // 10), crashes))
    accepted = set()
    progress = {"sent": 0}
    lock = threading.Lock()

    def client(first):
        connection = None
        for n in range(first, MESSAGES, CLIENTS):
            rcpt = ROUTES[n % len(ROUTES)][0]
            message = "Message-ID: <crash-%d@test>\r\nSubject: crash %d\r\n\r\nbody %d\r\n" % (n, n, n)
            deadline = time.time() + 60
            while True:
                try:
                    if connection is None:
                        connection = smtplib.SMTP("127.0.0.1", port, timeout=30)
                        connection.ehlo("client.test")
                    connection.mail("sender@remote.test")
                    connection.rcpt(rcpt)
                    code, _ = connection.data(message)
                    if code == 250:
                        with lock:
                            accepted.add(n)
                    break
                except (OSError, smtplib.SMTPException):
                    if connection is not None:
                        connection.close()
                        connection = None
                        # The message may or may not be stored: never send it again.
                        break
                    if time.time() > deadline:
                        raise
                    time.sleep(0.05)
            with lock:
                progress["sent"] += 1
        if connection is not None:
            try:
                connection.quit()
            except (OSError, smtplib.SMTPException):
                pass

    errors = []

    def run(first):
        try:
            client(first)
        except Exception as e:  # reported by the caller
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(CLIENTS)]
    for t in threads:
        t.start()
    for point in crash_points:
        while progress["sent"] < point and any(t.is_alive() for t in threads):
            time.sleep(rng.uniform(0, 0.02))
        folder.kill()
        folder.start(output="dorvex.out")
        folder.wait_for_port(port)
    for t in threads:
        t.join(timeout=120)
    if errors:
        raise errors[0]
    return accepted


def random_source():
    seed = int(os.environ.get("CRASH_SEED", time.time()))
    print("CRASH_SEED=%d" % seed, file=sys.stderr)
    return random.Random(seed)


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        # Messages a crash left in progress are retried by the next scan, not half an hour later.
        write_mail_domain(self.folder, ("alice", "bob"), groups={"team": "alice;bob"},
                          smtp_options="<retryinterval>1</retryinterval>\n")
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()

    def test_kill_and_restart_while_clients_send(self):
        accepted = send_while_killing(self.folder, self.port, CRASHES, random_source())
        self.assertGreater(len(accepted), MESSAGES // 2)

        # Messages a crash interrupted wait for the first scan after the last start.
        try:
            wait_for_empty_queue(self.folder, timeout=90)
        finally:
            self.assertIsNone(self.folder.process.poll(), self.folder.read("dorvex.out")[-3000:])
        counts = {}
        for user in ("alice", "bob"):
            for path in mailbox_files(self.folder, user):
                with open(path, "rb") as f:
                    data = f.read()
                start = data.index(b"<crash-") + len(b"<crash-")
                n = int(data[start:data.index(b"@", start)])
                counts[(n, user)] = counts.get((n, user), 0) + 1
        twice = sorted(key for key, count in counts.items() if count > 1)
        self.assertEqual(twice, [], "delivered more than once")
        misrouted = sorted((n, user) for n, user in counts if user not in ROUTES[n % len(ROUTES)][1])
        self.assertEqual(misrouted, [])
        missing = sorted((n, user) for n in accepted for user in ROUTES[n % len(ROUTES)][1]
                         if (n, user) not in counts)
        self.assertEqual(missing, [], "accepted with 250 but not delivered")


class KilledPassTest(unittest.TestCase):
    """With the installed retry interval (ten minutes): a message whose
    recipients were all delivered when a kill stopped its pass is gone from the
    Mail Queue list once the server is up again, not listed until its retry."""

    def setUp(self):
        self.folder = ProgramFolder()
        self.port, self.admin_port = free_port(), free_port()
        self.folder.write_service_cfg({"admin": self.admin_port, "smtp": self.port})
        write_mail_domain(self.folder, ("alice", "bob"), groups={"team": "alice;bob"})
        write_admin_users(self.folder)
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()

    def status(self, mailid):
        """The flag and the recipients' results of a queued message; None once it is gone."""
        try:
            with open(os.path.join(self.folder.path, "queue", "status", mailid), "rb") as f:
                text = f.read().decode(errors="replace")
        except FileNotFoundError:
            return None
        flag = re.search(r"<flag>(-?\d+)</flag>", text)
        return (flag.group(1) if flag else None), re.findall(r"<result>(-?\d+)</result>", text)

    def test_no_delivered_message_is_listed_after_a_restart(self):
        send_while_killing(self.folder, self.port, CRASHES, random_source())

        # Once nothing is new or in a pass, every message left waits for its retry.
        def waiting_only():
            return all(s is None or s[0] == "1" for s in map(self.status, queued(self.folder)))
        wait_for(waiting_only, "the queue to hold only messages that wait", timeout=120)
        listed = root_admin(self.admin_port).request("12015").findall("mailqueue/item")
        delivered = []
        for item in listed:
            found = self.status(item.findtext("mailid"))
            if found and found[1] and all(result == "1" for result in found[1]):
                delivered.append(item.findtext("mailid"))
        self.assertEqual(delivered, [], "listed although all its recipients were delivered")
        self.assertIsNone(self.folder.process.poll(), self.folder.read("dorvex.out")[-3000:])


if __name__ == "__main__":
    unittest.main()
