"""Admission as offices, strangers and right users meet it, against the real
Dorvex with the service records a new installation writes (50 places, ten
connections per address before login): a burst of logins is served whole, an
office behind one address keeps many sessions, strangers that hold a mail
transaction with NOOPs give way to a peer's delivery, and a slow login gets
in beside strangers that connect again as soon as they are closed."""
import os
import poplib
import re
import socket
import sys
import threading
import time
import unittest
import imaplib
import smtplib

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
import floods  # noqa: E402

SERVICES = ("smtp", "pop3", "imap4")
USERS = ["u%d" % i for i in range(100)]
PEER = "127.0.2.1"


def stored_subjects(folder, user):
    subjects = []
    inbox = folder.inbox(user)
    for name in os.listdir(inbox):
        with open(os.path.join(inbox, name), "rb") as f:
            found = re.search(rb"^Subject: (.*?)\r?$", f.read(), re.M)
        subjects.append(found.group(1).decode() if found else None)
    return subjects


class AdmissionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        admin = dorvex.free_port()
        cls.ports = {name: dorvex.free_port() for name in SERVICES}
        # Without their records the server writes its own, with its defaults.
        cls.folder.write_service_cfg({"admin": admin})
        cfg = cls.folder.read("service.cfg")
        for name in SERVICES:
            cfg = re.sub(r"<%s>.*?</%s>\r?\n?" % (name, name), "", cfg, flags=re.S)
        cls.folder.write("service.cfg", cfg)
        dorvex.write_mail_domain(cls.folder, USERS)
        cls.folder.serve([admin])
        dorvex.wait_for(lambda: all("<%s>" % name in cls.folder.read("service.cfg") for name in SERVICES),
                        "the service records")
        cls.folder.stop()
        cfg = cls.folder.read("service.cfg")
        for name in SERVICES:
            record = re.search(r"<%s>.*?</%s>" % (name, name), cfg, flags=re.S).group(0)
            assert "<maxconnectnum>50</maxconnectnum>" in record and "<maxconnectsperip>10<" in record, record
            # Only the address and port change, to this test's.
            cfg = cfg.replace(record, re.sub(r"<port>\d+</port>", "<port>%d</port>" % cls.ports[name], record)
                              .replace("<bindip>0.0.0.0</bindip>", "<bindip>127.0.0.1</bindip>"))
        cls.folder.write("service.cfg", cfg)
        cls.folder.serve([admin] + list(cls.ports.values()))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_burst_of_pop3_checks_from_a_hundred_addresses_is_served_whole(self):
        # Each client waits a round trip (50 ms) before each command.
        times, errors = floods.timed_logins("pop3", self.ports["pop3"], floods.addresses(3, 100),
                                            users=USERS, round_trip=0.05, timeout=60)
        self.assertEqual([], errors)
        self.assertNotIn(None, times)
        self.assertNotIn("gave its place", self.folder.read("logs/pop3.log"))

    def test_an_office_behind_one_address_keeps_forty_imap_sessions(self):
        office = "127.0.4.1"
        sessions = []
        lock = threading.Lock()

        def desktop(user):
            # A desktop client opens its connections one after another.
            for _ in range(10):
                client = floods._client_class(imaplib.IMAP4, office, False)(
                    "127.0.0.1", self.ports["imap4"], timeout=30)
                client.login(user, "secret")
                with lock:
                    sessions.append(client)

        threads = [threading.Thread(target=desktop, args=(user,)) for user in USERS[:4]]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        try:
            self.assertEqual(40, len(sessions))
            for client in sessions:
                self.assertEqual("OK", client.noop()[0])
        finally:
            for client in sessions:
                client.logout()

    def test_strangers_holding_a_mail_transaction_give_way_to_a_peer(self):
        port = self.ports["smtp"]
        sources = floods.addresses(5, 6)
        stop = threading.Event()
        answered = []  # subjects the server answered 250
        holding = []   # strangers that hold an open MAIL FROM
        ended = []
        lock = threading.Lock()

        def stranger(n):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=120,
                                             source_address=(sources[n % 6], 0))
                talk = floods.SmtpTalk(s)
                say = talk.say
                if not talk.reply().startswith(b"220") or not say(b"EHLO stranger.test").startswith(b"250"):
                    return
                subject = "stranger %d" % n
                say(b"MAIL FROM:<s%d@remote.test>" % n)
                say(b"RCPT TO:<u0@example.test>")
                if say(b"DATA").startswith(b"354") and say(
                        b"Subject: %s\r\n\r\nhello\r\n." % subject.encode()).startswith(b"250"):
                    with lock:
                        answered.append(subject)
                if not say(b"MAIL FROM:<s%d@remote.test>" % n).startswith(b"250"):
                    return
                with lock:
                    holding.append(n)
                talk.noop_until(stop)
            except OSError:
                pass
            finally:
                with lock:
                    ended.append(n)

        threads = [threading.Thread(target=stranger, args=(n,)) for n in range(60)]
        for t in threads:
            t.start()
        try:
            # Fifty hold every worker; the other ten wait until the first have
            # sent nothing but NOOP for ten seconds and give way to them.
            dorvex.wait_for(lambda: len(holding) >= 50, "fifty strangers holding", timeout=60)
            dorvex.wait_for(lambda: len(set(holding) | set(ended)) >= 60, "the waiting strangers served",
                            timeout=60)
            for i in range(10):
                started = time.monotonic()
                with smtplib.SMTP("127.0.0.1", port, timeout=30, source_address=(PEER, 0)) as peer:
                    peer.sendmail("peer@remote.test", ["u1@example.test"],
                                  "Subject: peer %d\r\n\r\nhello\r\n" % i)
                self.assertLess(time.monotonic() - started, 5, i)
        finally:
            stop.set()
            for t in threads:
                t.join()
        # Every message answered 250 is stored once.
        self.assertGreaterEqual(len(answered), 50)
        dorvex.wait_for(lambda: len(stored_subjects(self.folder, "u0")) >= len(answered) and
                        len(stored_subjects(self.folder, "u1")) >= 10, "the messages stored")
        self.assertEqual(sorted(answered), sorted(stored_subjects(self.folder, "u0")))
        self.assertEqual(sorted("peer %d" % i for i in range(10)), sorted(stored_subjects(self.folder, "u1")))
        self.assertIn("that had not logged in gave its place to " + PEER, self.folder.read("logs/smtp.log"))

    def test_a_slow_login_beside_two_hundred_churning_strangers(self):
        right = floods.addresses(7, 4)
        with floods.Churn(self.ports["pop3"], floods.addresses(6, 200)) as churn:
            dorvex.wait_for(lambda: churn.connects > 400, "the strangers churning")
            times, errors = [], []
            for _ in range(5):
                took, failed = floods.timed_logins("pop3", self.ports["pop3"], right, pause=2, users=USERS[10:14])
                times += took
                errors += failed
        self.assertGreaterEqual(sum(t is not None for t in times), 19, (times, errors))


if __name__ == "__main__":
    unittest.main()
