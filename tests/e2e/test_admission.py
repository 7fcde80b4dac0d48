"""Admission as offices, strangers and right users meet it, against the real
Dorvex with the service records a new installation writes (50 places, ten
connections per address before login): a burst of logins is served whole, an
office behind one address keeps many sessions, strangers that hold a mail
transaction with NOOPs give way to a peer's delivery, a slow login, a client
that probes before it logs in and a mail peer far away whose recipients are
not all known get in beside strangers that connect again as soon as they are
closed."""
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

SERVICES = ("smtp", "pop3", "imap4", "ftp")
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
        # Mail to unknown users is refused at RCPT TO.
        cls.folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<checkrcptto>1</checkrcptto>\n"
                         "</option>\n</smtpoption>\n</database>\n")
        # Every user may use the file service.
        cls.folder.write("userauth.cfg", cls.folder.read("userauth.cfg").replace(
            "</password>\r\n</item>", "</password>\r\n<netstorecontrol>1</netstorecontrol>\r\n</item>"))
        for user in USERS:
            os.makedirs(os.path.join(cls.folder.path, "netstore", user), exist_ok=True)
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

    def test_an_office_opening_forty_imap_sessions_at_once_gets_them_all(self):
        # Beyond its ten before login, the address's connections wait for
        # its earlier ones to log in instead of being refused.
        office = "127.0.4.1"
        sessions = []
        errors = []
        lock = threading.Lock()
        start = threading.Barrier(40)

        def desktop(user):
            start.wait()
            try:
                client = floods._client_class(imaplib.IMAP4, office, False)(
                    "127.0.0.1", self.ports["imap4"], timeout=30)
                client.login(user, "secret")
                with lock:
                    sessions.append(client)
            except (OSError, imaplib.IMAP4.error) as e:
                with lock:
                    errors.append(repr(e))

        threads = [threading.Thread(target=desktop, args=(USERS[i % 4],)) for i in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        try:
            self.assertEqual([], errors)
            self.assertEqual(40, len(sessions))
            for client in sessions:
                self.assertEqual("OK", client.noop()[0])
        finally:
            for client in sessions:
                client.logout()
        self.assertNotIn("This IP has too many concurrents", self.folder.read("logs/imap.log"))

    def test_strangers_holding_a_mail_transaction_give_way_to_a_peer(self):
        self.strangers_give_way_to_a_peer(lambda talk, stop: talk.noop_until(stop), "noop")

    def test_strangers_cycling_mail_from_and_rset_give_way_to_a_peer(self):
        def cycle(talk, stop):
            while not stop.wait(3):
                if not talk.say(b"RSET").startswith(b"250") or not talk.say(
                        b"MAIL FROM:<again@remote.test>").startswith(b"250"):
                    return
        self.strangers_give_way_to_a_peer(cycle, "mail/rset")

    def strangers_give_way_to_a_peer(self, hold, kind):
        """60 strangers from 6 addresses deliver a message each, then hold a
        mail transaction open with hold(talk, stop); 10 deliveries of a peer
        (each peer its own subject prefix) all get through in time."""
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
                subject = "%s stranger %d" % (kind, n)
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
                hold(talk, stop)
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
                                  "Subject: %s peer %d\r\n\r\nhello\r\n" % (kind, i))
                self.assertLess(time.monotonic() - started, 5, i)
        finally:
            stop.set()
            for t in threads:
                t.join()
        # Every message answered 250 is stored once.
        self.assertGreaterEqual(len(answered), 50)

        def mine(user):
            return sorted(t for t in stored_subjects(self.folder, user) if t and t.startswith(kind + " "))

        dorvex.wait_for(lambda: len(mine("u0")) >= len(answered) and len(mine("u1")) >= 10, "the messages stored")
        self.assertEqual(sorted(answered), mine("u0"))
        self.assertEqual(sorted("%s peer %d" % (kind, i) for i in range(10)), mine("u1"))
        self.assertIn("that had not logged in gave its place to " + PEER, self.folder.read("logs/smtp.log"))

    def logins_beside_churn(self, rows, rounds, sources, users):
        """Each row (service, network, what log_in takes) at once: 200
        strangers of 127.<network> churn on the service, and meanwhile rounds
        of logins, sources at once, come from 127.<network + 20>. Per service
        the seconds each took (None where it failed), what went wrong, and
        the service's log lines about those addresses."""
        logs = {"smtp": "smtp", "imap4": "imap", "pop3": "pop3", "ftp": "ftp"}
        results = {}

        def row(service, network, login):
            log = "logs/%s.log" % logs[service]
            # Earlier tests of the class left lines of their own in the log.
            before = self.folder.read(log).count("gave its place")
            with floods.Churn(self.ports[service], floods.addresses(network, 200)):
                # Until the strangers have been sent away once each, on average.
                dorvex.wait_for(lambda: self.folder.read(log).count("gave its place") >= before + 200,
                                "the strangers churning")
                times, errors = [], []
                for _ in range(rounds):
                    took, failed = floods.timed_logins(service, self.ports[service],
                                                       floods.addresses(network + 20, sources), users=users, **login)
                    times += took
                    errors += failed
            right = "127.%d." % (network + 20)
            seen = [line for line in self.folder.read(log).splitlines() if right in line]
            results[service] = (times, errors, seen[-40:])

        threads = [threading.Thread(target=row, args=r) for r in rows]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results

    def test_right_users_beside_two_hundred_churning_strangers(self):
        # Each service has its own churn; the three run at once.
        rows = (("smtp", 6, {}), ("imap4", 9, {"pause": 2}), ("pop3", 10, {"pause": 2}))
        for service, (times, errors, seen) in self.logins_beside_churn(rows, 3, 4, USERS[10:14]).items():
            # At least nine in ten get in.
            self.assertGreaterEqual(sum(t is not None for t in times), 11, (service, times, errors, seen))

    def test_a_mail_peer_far_away_gets_every_message_in_beside_reconnecting_strangers(self):
        """A peer 300 ms away that does not pipeline, each message to five
        recipients of which one is unknown, over three connections of one
        address, and one 1.5 MB message at 100 KB/s, while 60 strangers fill
        the service and connect again as soon as they are closed."""
        port = self.ports["smtp"]
        peer = "127.0.12.1"
        recipients = ["u%d@example.test" % i for i in (20, 21)] + ["nobody@example.test"] + [
            "u%d@example.test" % i for i in (22, 23)]
        results = {}

        def connection(n):
            subjects = ["peer %d.%d" % (n, i) for i in range(3)]
            if n == 3:
                results[n] = floods.deliver(port, peer, ["peer large"], recipients[:1],
                                            body=(b"x" * 998 + b"\r\n") * 1500, rate=100000)
            else:
                results[n] = floods.deliver(port, peer, subjects, recipients)

        before = self.folder.read("logs/smtp.log").count("gave its place")
        with floods.Churn(port, floods.addresses(11, 60), delay=0.0):
            dorvex.wait_for(lambda: self.folder.read("logs/smtp.log").count("gave its place") >= before + 60,
                            "the strangers churning")
            threads = [threading.Thread(target=connection, args=(n,)) for n in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        log = self.folder.read("logs/smtp.log")
        self.assertEqual({}, {n: took for n, took in results.items() if None in took},
                         [line for line in log.splitlines() if peer in line][-20:])
        self.assertNotIn("from %s that had not logged in" % peer, log)
        self.assertLess(results[3][0], 25)

        def peers(user):
            return sorted(t for t in stored_subjects(self.folder, user) if t and t.startswith("peer "))

        # Each accepted message stored once for each known recipient.
        for user in ("u20", "u21", "u22", "u23"):
            dorvex.wait_for(lambda user=user: len(peers(user)) >= (10 if user == "u20" else 9), "the messages stored")
            self.assertEqual(sorted(["peer %d.%d" % (n, i) for n in range(3) for i in range(3)]
                                    + (["peer large"] if user == "u20" else [])), peers(user))

    def test_clients_probing_before_login_beside_churning_strangers(self):
        # An FTP client asking FEAT and OPTS before USER, an IMAP4 one ID
        # before LOGIN: both answered with a refusal, neither a fault.
        rows = (("ftp", 13, {"probe": True, "round_trip": 0.05}), ("imap4", 14, {"probe": True, "round_trip": 0.05}))
        for service, (times, errors, seen) in self.logins_beside_churn(rows, 5, 2, USERS[30:32]).items():
            self.assertGreaterEqual(sum(t is not None for t in times), 9, (service, times, errors, seen))


class CheapStepsTest(unittest.TestCase):
    """Strangers that take steps that get them nowhere, each alone against a
    service with one worker, give way to a right user. One server per SMTP
    row; the rows of one server use different services and run at once."""

    SERVICES = ("smtp", "pop3", "imap4", "ftp")
    # How long a right user may wait where it is not 20 s: a message just
    # below the rate is found out only once it has held its place 20 s.
    LATE = {"smtp data 3.9 KB/s": 30}

    @classmethod
    def setUpClass(cls):
        by_service = {}
        for row, (service, _, _) in floods.CHEAP_STEPS.items():
            by_service.setdefault(service, []).append(row)
        count = max(len(rows) for rows in by_service.values())
        cls.servers = [None] * count
        cls.rows = []  # (row, server index)
        for service, rows in by_service.items():
            cls.rows += [(row, i) for i, row in enumerate(rows)]

        def start(i):
            folder = dorvex.ProgramFolder()
            ports = {name: dorvex.free_port() for name in ("admin",) + cls.SERVICES}
            folder.write_service_cfg(ports)
            cfg = folder.read("service.cfg")
            for name in cls.SERVICES:
                cfg = re.sub(r"(<%s>.*?<maxconnectnum>)50(</maxconnectnum>)" % name, r"\g<1>1\g<2>", cfg,
                             flags=re.S)
            folder.write("service.cfg", cfg)
            dorvex.write_mail_domain(folder, ["ann"])
            # Mail to unknown users is refused at RCPT TO.
            folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<checkrcptto>1</checkrcptto>\n"
                         "</option>\n</smtpoption>\n</database>\n")
            folder.change_element("userauth.cfg", "database/user/item",
                                  lambda inner: inner + "<netstorecontrol>1</netstorecontrol>\n")
            os.makedirs(os.path.join(folder.path, "netstore", "ann"), exist_ok=True)
            folder.serve(ports.values())
            cls.servers[i] = (folder, ports)

        threads = [threading.Thread(target=start, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            if server:
                server[0].cleanup()

    def test_each_cheap_step_gives_way_to_a_right_user_within_twenty_seconds(self):
        outcome = {}

        def case(n, row, server):
            service = floods.CHEAP_STEPS[row][0]
            port = self.servers[server][1][service]
            stranger = floods.CheapStranger(row, port, "127.0.30.%d" % (n + 1)).start()
            try:
                if not stranger.ready.wait(30):
                    outcome[row] = "the stranger was not served"
                    return
                started = time.monotonic()
                floods.log_in(service, port, "127.0.31.%d" % (n + 1), timeout=self.LATE.get(row, 20) + 5)
                outcome[row] = time.monotonic() - started
            except (OSError, AssertionError, EOFError, imaplib.IMAP4.error, poplib.error_proto,
                    smtplib.SMTPException) as e:
                outcome[row] = repr(e)
            finally:
                stranger.stop()

        threads = [threading.Thread(target=case, args=(n, row, server))
                   for n, (row, server) in enumerate(self.rows)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        late = {row: took for row, took in outcome.items()
                if not isinstance(took, float) or took >= self.LATE.get(row, 20)}
        self.assertEqual({}, late)
        self.assertEqual(len(self.rows), len(outcome))

    def test_a_session_that_gives_way_in_the_middle_of_its_login_is_told_so_and_nothing_else(self):
        # Each client is asked for its login name and waits while a newcomer
        # waits for the one place: past the 10 s a login may pause, it gives
        # way. What it is told, after the prompt, up to the close: a failed
        # login (535, NO, -ERR) would have its user think the password wrong.
        folder, ports = self.servers[0]
        rows = {"smtp": ([b"EHLO right.test", b"AUTH LOGIN"], b"334 ",
                         rb"421 .* too busy, try again later, closing connection\r\n", b"220"),
                "imap4": ([b"a1 AUTHENTICATE LOGIN"], b"+ ", rb"\* BYE \[UNAVAILABLE\] Too busy, try again later\.\r\n",
                          b"* OK"),
                # POP3 has no word a server may send unasked: it closes.
                "pop3": ([b"AUTH LOGIN"], b"+ ", rb"", b"+OK"),
                "ftp": ([b"USER ann"], b"331 ", rb"421 Too busy, try again later\.\r\n", b"220")}
        outcome = {}

        def row(n, service):
            lines, prompt, told, greeting = rows[service]
            with socket.create_connection(("127.0.0.1", ports[service]), timeout=30,
                                          source_address=("127.0.33.%d" % (n + 1), 0)) as s:
                replies = s.makefile("rb")
                replies.readline()
                for line in lines:
                    s.sendall(line + b"\r\n")
                    reply = replies.readline()
                    while reply[3:4] == b"-" or reply.startswith(b"* "):
                        reply = replies.readline()
                with socket.create_connection(("127.0.0.1", ports[service]), timeout=30,
                                              source_address=("127.0.34.%d" % (n + 1), 0)) as newcomer:
                    said = replies.read()
                    greeted = newcomer.recv(100)
            if not reply.startswith(prompt) or not re.fullmatch(told, said) or not greeted.startswith(greeting):
                outcome[service] = (reply, said, greeted)

        threads = [threading.Thread(target=row, args=(n, service)) for n, service in enumerate(rows)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual({}, outcome)

    def test_an_imap_user_pausing_after_its_opening_keeps_its_place(self):
        folder, ports = self.servers[-1]
        for n, tls in enumerate((False, True)):
            # imaplib asks for CAPABILITY as it connects, and again after
            # STARTTLS; this one asks once more, as some clients do.
            client = floods._client_class(imaplib.IMAP4, "127.0.32.%d" % (2 * n + 1), False)(
                "127.0.0.1", ports["imap4"], timeout=30)
            if tls:
                client.starttls(floods.UNVERIFIED)
                client.capability()
            with socket.create_connection(("127.0.0.1", ports["imap4"]), timeout=30,
                                          source_address=("127.0.32.%d" % (2 * n + 2), 0)):
                # A user typing the password while a newcomer waits.
                time.sleep(3)
                self.assertEqual("OK", client.login("ann", "secret")[0], tls)
            client.logout()
        self.assertNotIn("gave its place", folder.read("logs/imap.log"))


if __name__ == "__main__":
    unittest.main()
