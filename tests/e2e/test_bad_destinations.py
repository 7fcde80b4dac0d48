#!/usr/bin/python3
"""One slow or silent destination never holds anyone else's mail: with many
messages queued for a host that takes connections and never greets, for a
tarpit that answers every line seconds late, or for five silent hosts, local
mail and mail to a healthy peer sent afterwards arrive within seconds of
their 250, and so does the local copy of a message that also goes to the
silent host. The silent host gets only a few connections; once one has run
out of time the others waiting for it are deferred at once with its reason,
and when it heals each of its messages reaches it once. A stop beside
deliveries waiting for a host of one place ends cleanly within 15 seconds,
and one that comes while a peer checks a message it was sent whole waits
for its reply: the message is not sent again."""
import glob
import os
import re
import signal
import smtplib
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, queued, wait_for, write_mail_domain  # noqa: E402

# Longer than the 10 seconds the mail behind may take, short for a test.
REMOTE_TIMEOUT = 30
RETRY = 5
BACKLOG = 40
SENT_AFTER = 20
PROMPT = 10
AT_MOST = 30
STOP_LIMIT = 15
SUBJECT = re.compile(rb"^Subject: (\S+)\r?$", re.M)


class SilentHost:
    """Takes every connection and never says a word; counts them."""

    def __init__(self, port):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(256)
        self.connections = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(conn)
            self.took(conn)

    def took(self, conn):
        pass

    def close(self):
        # A shutdown wakes the accepting thread: only then is the port free.
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for conn in self.connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()


class Tarpit(SilentHost):
    """Answers every line, its greeting and the end of the data too, delay seconds late."""

    def __init__(self, port, delay):
        self.delay = delay
        super().__init__(port)

    def took(self, conn):
        threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def say(self, conn, text):
        time.sleep(self.delay)
        conn.sendall(text.encode())

    def serve(self, conn):
        try:
            reader = conn.makefile("rb")
            self.say(conn, "220 tarpit\r\n")
            for line in reader:
                word = line.strip().upper()
                if word == b"DATA":
                    self.say(conn, "354 go on\r\n")
                    for data in reader:
                        if data == b".\r\n":
                            break
                    self.say(conn, "250 taken\r\n")
                elif word == b"QUIT":
                    conn.sendall(b"221 bye\r\n")
                    break
                else:
                    self.say(conn, "250 ok\r\n")
        except OSError:
            pass
        finally:
            conn.close()


def subjects_with_times(paths):
    """{subject: [modification time, ...]} of the message files."""
    found = {}
    for path in paths:
        try:
            with open(path, "rb") as f:
                match = SUBJECT.search(f.read())
            made = os.stat(path).st_mtime
        except OSError:
            continue
        if match:
            found.setdefault(match.group(1).decode(), []).append(made)
    return found


class BadDestinationsTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.smtp = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.smtp})
        write_mail_domain(self.folder, ["ann", "bob"])
        self.folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
        self.folder.set_children("system.cfg", "database/smtpoption/delivery",
                                 "<allowdomainhost>1</allowdomainhost>")
        self.healthy = SmtpSink(self.folder.path)
        self.healthy.wait_ready()
        self.peers = []
        self.extra_sinks = []

    def tearDown(self):
        self.folder.cleanup()
        for peer in self.peers:
            peer.close()
        for sink in [self.healthy] + self.extra_sinks:
            sink.terminate() if isinstance(sink, subprocess.Popen) else sink.stop()

    def start(self, routes, options=""):
        """routes: {domain: port}; healthy.test goes to the healthy peer."""
        routes = dict(routes, **{"healthy.test": self.healthy.port})
        self.folder.set_children("system.cfg", "database/smtpoption/option",
                                 "<remotetimeout>%d</remotetimeout><retryinterval>%d</retryinterval>%s"
                                 % (REMOTE_TIMEOUT, RETRY, options))
        self.folder.set_children("system.cfg", "database/smtpoption/domaindelivery", "<domainhost>%s</domainhost>"
                                 % ";".join("%s:127.0.0.1:%d" % pair for pair in routes.items()))
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.smtp)

    def send(self, messages):
        """messages: [(subject, [recipients])]; {subject: time of its 250}."""
        answered = {}
        with smtplib.SMTP("127.0.0.1", self.smtp, timeout=60) as client:
            client.ehlo("client.test")
            for subject, to in messages:
                client.sendmail("ann@example.test", to, "Subject: %s\r\n\r\nbody\r\n" % subject)
                answered[subject] = time.time()
        return answered

    def local_files(self, user):
        return glob.glob(os.path.join(self.folder.path, "store", user, "INBOX", "*"))

    def sink_files(self, folder):
        return glob.glob(os.path.join(folder, "*.eml"))

    def assert_prompt(self, answered, arrived, what):
        """Each message arrived once; 19 of 20 within PROMPT seconds of its 250, all within AT_MOST."""
        waits = sorted(arrived[s][0] - answered[s] for s in answered if s in arrived)
        print("%s: %d of %d arrived, slowest %.1f s" % (what, len(waits), len(answered), waits[-1] if waits else -1))
        self.assertEqual(len(answered), len(waits), "%s: not every message arrived" % what)
        self.assertLessEqual(waits[-1], AT_MOST, what)
        self.assertLessEqual(waits[len(waits) * 19 // 20 - 1], PROMPT, "%s waited: %s" % (what, waits))
        self.assertEqual([], [s for s in answered if len(arrived[s]) != 1], what)

    def check_mail_behind(self, backlog_domain):
        """Local and healthy mail sent behind the backlog, and a message to both
        a backlog address and a local user: prompt."""
        answered = self.send([("local-%d" % i, ["bob@example.test"]) for i in range(SENT_AFTER)] +
                             [("healthy-%d" % i, ["h%d@healthy.test" % i]) for i in range(SENT_AFTER)] +
                             [("mixed", ["m@%s" % backlog_domain, "bob@example.test"])])
        local = {s: t for s, t in answered.items() if not s.startswith("healthy")}
        healthy = {s: t for s, t in answered.items() if s.startswith("healthy")}
        deadline = time.time() + AT_MOST + 5
        while time.time() < deadline:
            if (len(subjects_with_times(self.local_files("bob"))) >= len(local) and
                    len(subjects_with_times(self.sink_files(self.healthy.folder))) >= len(healthy)):
                break
            time.sleep(0.2)
        self.assert_prompt(local, subjects_with_times(self.local_files("bob")), "local mail")
        self.assert_prompt(healthy, subjects_with_times(self.sink_files(self.healthy.folder)), "healthy peer")
        arrived = subjects_with_times(self.local_files("bob"))
        self.assertLessEqual(arrived["mixed"][0] - answered["mixed"], PROMPT, "the local copy of a mixed message")

    def test_a_silent_host_holds_no_other_mail_and_gets_its_own_once_it_heals(self):
        port = free_port()
        silent = SilentHost(port)
        self.peers.append(silent)
        self.start({"silent.test": port})
        self.send([("silent-%d" % i, ["s%d@silent.test" % i]) for i in range(BACKLOG)])
        self.check_mail_behind("silent.test")
        # A few connections at first; once they run out of time the others are deferred with their reason.
        wait_for(lambda: self.folder.read("logs/queue.log").count("receive host response failed") >= BACKLOG + 1,
                 "the silent host's messages deferred", timeout=REMOTE_TIMEOUT + 30)
        self.assertLessEqual(len(silent.connections), 2)

        # It heals: every message reaches it, once.
        silent.close()
        self.peers.remove(silent)
        healed_folder = os.path.join(self.folder.path, "healed")
        os.makedirs(healed_folder)
        healed = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "smtpsink.py"),
                                   "--port", str(port), "--folder", healed_folder])
        self.extra_sinks.append(healed)
        wait_for(lambda: not queued(self.folder), "the queue to drain", timeout=120)
        arrived = subjects_with_times(self.sink_files(healed_folder))
        expected = {"silent-%d" % i for i in range(BACKLOG)} | {"mixed"}
        self.assertEqual(expected, set(arrived))
        self.assertEqual([], [s for s, times in arrived.items() if len(times) != 1])
        self.assertEqual(1, len(subjects_with_times(self.local_files("bob"))["mixed"]))

    def test_a_tarpit_holds_no_other_mail(self):
        port = free_port()
        self.peers.append(Tarpit(port, 3))
        self.start({"tarpit.test": port})
        self.send([("tarpit-%d" % i, ["t%d@tarpit.test" % i]) for i in range(BACKLOG)])
        self.check_mail_behind("tarpit.test")

    def test_five_silent_hosts_hold_no_other_mail(self):
        routes = {}
        for n in range(5):
            port = free_port()
            self.peers.append(SilentHost(port))
            routes["silent%d.test" % n] = port
        self.start(routes)
        self.send([("silent%d-%d" % (n, i), ["s%d@silent%d.test" % (i, n)])
                   for i in range(BACKLOG // 4) for n in range(5)])
        self.check_mail_behind("silent0.test")

    def stop(self):
        began = time.monotonic()
        self.folder.process.send_signal(signal.SIGTERM)
        status = self.folder.process.wait(timeout=120)
        return time.monotonic() - began, status

    def test_a_stop_beside_deliveries_waiting_for_a_host_of_one_place(self):
        port = free_port()
        self.peers.append(SilentHost(port))
        self.start({"silent.test": port}, "<maxconnectsperhost>1</maxconnectsperhost>")
        self.send([("silent-%d" % i, ["s%d@silent.test" % i]) for i in range(BACKLOG)])
        wait_for(lambda: self.folder.read("logs/queue.log").count("deliver to directly server") >= 2,
                 "deliveries to the silent host")
        took, status = self.stop()
        log = self.folder.read("logs/system.log")
        self.assertEqual(0, status, log[-3000:])
        self.assertLess(took, STOP_LIMIT)
        self.assertFalse(os.path.exists(os.path.join(self.folder.path, "running.mark")))
        self.assertNotIn("stop failure", log)
        self.assertEqual(BACKLOG, len(queued(self.folder)))

    def test_a_stop_waits_for_the_reply_to_a_message_sent_whole(self):
        # The peer takes 6 seconds over the end of the data, every other line at once.
        port = free_port()
        tarpit = Tarpit(port, 0)
        self.peers.append(tarpit)
        original = tarpit.say

        def late_end(conn, text):
            if text.startswith("250 taken"):
                ended.set()
                time.sleep(6)
            original(conn, text)
        ended = threading.Event()
        tarpit.say = late_end
        self.start({"slow.test": port})
        self.send([("slow", ["x@slow.test"])])
        self.assertTrue(ended.wait(60), "the message did not reach the peer")
        took, status = self.stop()
        self.assertEqual(0, status, self.folder.read("logs/system.log")[-3000:])
        self.assertLess(took, STOP_LIMIT)
        # Its reply was recorded: nothing is left to send again.
        self.assertEqual([], queued(self.folder))


if __name__ == "__main__":
    unittest.main()
