"""Floods of strangers that connect again as soon as they are closed, against
the real Dorvex: beside 100 of them on an SMTP service of 10 places a
sending server's parallel connections from one address and a far peer's
long list of recipients get their messages in at the first try, whether the
strangers stay silent or greet and wait; beside 240 on a service of one
place a right user that tries again every second from its own address is
in within a minute; beside an address that had a message accepted or logged
in and then floods the service, and beside recipients drip-fed to hold every
place, right users get in. Apart from test_admission so that each file stays
within its time limit."""
import contextlib
import os
import re
import smtplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
import floods  # noqa: E402
from test_admission import USERS, stored_subjects  # noqa: E402


class SendingServersTest(unittest.TestCase):
    """Mail peers beside 100 strangers that churn on an SMTP service of 10
    places (ten connections per address before login, as installed): a
    sending server's parallel connections from one address it has never
    delivered from, and a far peer's long list of recipients."""

    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {"admin": dorvex.free_port(), "smtp": dorvex.free_port()}
        cls.folder.write_service_cfg(cls.ports)
        cls.folder.write("service.cfg", re.sub(
            r"(<smtp>.*?)<maxconnectnum>50</maxconnectnum>",
            r"\g<1><maxconnectnum>10</maxconnectnum>\n<maxconnectsperip>10</maxconnectsperip>",
            cls.folder.read("service.cfg"), flags=re.S))
        dorvex.write_mail_domain(cls.folder, USERS)
        # Mail to unknown users is refused at RCPT TO.
        cls.folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<checkrcptto>1</checkrcptto>\n"
                         "</option>\n</smtpoption>\n</database>\n")
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_sending_servers_connections_and_a_far_peers_long_transaction_get_in_beside_churn(self):
        port = self.ports["smtp"]
        sender, far = "127.0.40.1", "127.0.42.1"
        # Each message to four known users and one unknown.
        recipients = ["u%d@example.test" % i for i in (40, 41)] + ["nobody@example.test"] + [
            "u%d@example.test" % i for i in (42, 43)]
        many = ["u%d@example.test" % i for i in range(50, 100)]
        results = {}

        def connection(n):
            if n == 6:
                # Not pipelining, 0.4 s away: the recipients alone take 20 s.
                results[n] = floods.deliver(port, far, ["far"], many, round_trip=0.4)
            else:
                results[n] = floods.deliver(port, sender, ["sender %d.%d" % (n, i) for i in range(4)], recipients)

        with floods.Churn(port, floods.addresses(41, 100)):
            dorvex.wait_for(lambda: self.folder.read("logs/smtp.log").count("gave its place") >= 100,
                            "the strangers churning")
            threads = [threading.Thread(target=connection, args=(n,)) for n in range(7)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        log = self.folder.read("logs/smtp.log")
        seen = [line for line in log.splitlines() if sender in line or far in line][-30:]
        accepted = sorted("sender %d.%d" % (n, i) for n in range(6) for i, took in enumerate(results[n])
                          if took is not None)
        self.assertGreaterEqual(len(accepted), 20, (results, seen))
        self.assertIsNotNone(results[6][0], seen)
        # Refusals and those sent away name their address.
        self.assertIsNone(re.search(r"attatch maximum limit\. *$", log, re.M))

        def mine(user, prefix):
            return sorted(t for t in stored_subjects(self.folder, user) if t and t.startswith(prefix))

        # Each accepted message stored once for each known recipient.
        for user in ("u40", "u41", "u42", "u43"):
            dorvex.wait_for(lambda user=user: len(mine(user, "sender ")) >= len(accepted), "the messages stored")
            self.assertEqual(accepted, mine(user, "sender "))
        for user in ("u50", "u99"):
            dorvex.wait_for(lambda user=user: mine(user, "far"), "the far peer's message stored")
            self.assertEqual(["far"], mine(user, "far"))

    def test_a_sending_servers_connections_get_in_beside_strangers_that_greet_and_wait(self):
        # Each stranger from an address of its own; every second one says
        # EHLO after its greeting, then all stay silent until sent away or
        # for 15 s, and connect again 0.1 s after the close.
        port = self.ports["smtp"]
        sender = "127.0.46.1"
        recipients = ["u%d@example.test" % i for i in (60, 61)] + ["nobody@example.test"] + [
            "u%d@example.test" % i for i in (62, 63)]
        results = {}

        def connection(n):
            # Not pipelining, 0.3 s away; 30 s allowed for each reply.
            results[n] = floods.deliver(port, sender, ["greet %d.%d" % (n, i) for i in range(4)], recipients,
                                        timeout=30)

        before = self.folder.read("logs/smtp.log").count("gave its place")
        strangers = floods.addresses(47, 100)
        with contextlib.ExitStack() as churns:
            # From several threads, so that they come back as fast as a
            # loaded machine lets them.
            for part in range(4):
                churns.enter_context(floods.Churn(port, strangers[part::4], hello=True, patience=15))
            dorvex.wait_for(lambda: self.folder.read("logs/smtp.log").count("gave its place") - before >= 50,
                            "the strangers churning", timeout=120)
            threads = [threading.Thread(target=connection, args=(n,)) for n in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        log = self.folder.read("logs/smtp.log")
        seen = [line for line in log.splitlines() if sender in line][-20:]
        accepted = sorted("greet %d.%d" % (n, i) for n in range(6) for i, took in enumerate(results[n])
                          if took is not None)
        self.assertGreaterEqual(len(accepted), 22, (results, seen))

        def mine(user):
            return sorted(t for t in stored_subjects(self.folder, user) if t and t.startswith("greet "))

        # Each accepted message stored once for each known recipient.
        for user in ("u60", "u61", "u62", "u63"):
            dorvex.wait_for(lambda user=user: len(mine(user)) >= len(accepted), "the messages stored")
            self.assertEqual(accepted, mine(user))



class OnePlaceTest(unittest.TestCase):
    """POP3 and IMAP4 over implicit TLS with one place each."""

    SERVICES = ("pop3", "imap4ssl")

    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin",) + cls.SERVICES}
        cls.folder.write_service_cfg(cls.ports)
        cfg = cls.folder.read("service.cfg")
        for name in cls.SERVICES:
            cfg = re.sub(r"(<%s>.*?<maxconnectnum>)50(</maxconnectnum>)" % name, r"\g<1>1\g<2>", cfg, flags=re.S)
        cls.folder.write("service.cfg", cfg)
        dorvex.write_mail_domain(cls.folder, ["ann"])
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_right_user_retrying_from_its_own_address_is_in_within_a_minute(self):
        # Beside 240 churning strangers; over implicit TLS it keeps the place
        # through its handshake.
        logs = {"pop3": "logs/pop3.log", "imap4ssl": "logs/imapssl.log"}
        outcome = {}

        def row(n, service):
            took = []
            with floods.Churn(self.ports[service], floods.addresses(50 + n, 240)):
                dorvex.wait_for(lambda: self.folder.read(logs[service]).count("gave its place") >= 3,
                                "the strangers churning", timeout=120)
                for k in range(3):
                    # Each right user tries again a second after each try
                    # that fails, from its own address, as a client does.
                    seconds, tries = floods.retrying_login(service, self.ports[service],
                                                           "127.%d.1.%d" % (60 + n, k + 1), within=60)
                    took.append(round(seconds, 1) if seconds is not None else "%d tries" % tries)
            outcome[service] = took

        threads = [threading.Thread(target=row, args=(n, service)) for n, service in enumerate(self.SERVICES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        late = {service: took for service, took in outcome.items()
                if len(took) != 3 or not all(isinstance(t, float) and t < 60 for t in took)}
        self.assertEqual({}, late, outcome)


def set_places(folder, places):
    """service.cfg with each named service's places and ten connections per
    address before login, as installed."""
    cfg = folder.read("service.cfg")
    for name, count in places.items():
        cfg = re.sub(r"(<%s>.*?)<maxconnectnum>50</maxconnectnum>" % name,
                     r"\g<1><maxconnectnum>%d</maxconnectnum>\n<maxconnectsperip>10</maxconnectsperip>" % count,
                     cfg, flags=re.S)
    folder.write("service.cfg", cfg)


class AchievedAndDripTest(unittest.TestCase):
    """What an address achieved covers its share of places, no more; and a
    recipient keeps a place only when it comes at a peer's pace. Installed
    records (no recipient check), ten connections per address before login;
    the rows run at once, each on its own service."""

    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp", "smtpssl", "pop3", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        set_places(cls.folder, {"smtp": 10, "smtpssl": 10, "pop3": 10, "imap4": 50})
        dorvex.write_mail_domain(cls.folder, ["ann", "bob"] + ["u%d" % i for i in range(10)])
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def right_users(self, service, network, tries):
        """Right users from fresh addresses, one after another: how many got
        in within 10 s each, and what went wrong."""
        ok, errors = 0, []
        for i in range(tries):
            took, failed = floods.timed_logins(service, self.ports[service],
                                               ["127.%d.%d.%d" % (network, i // 250 + 1, i % 250 + 1)],
                                               users=["u%d" % (i % 10)], timeout=10)
            ok += took[0] is not None
            errors += failed
        return ok, errors

    def test_achieved_addresses_flooding_beside_right_users_and_recipients_drip_fed(self):
        outcome = {}
        logs = {"smtp": "logs/smtp.log", "pop3": "logs/pop3.log", "imap4": "logs/imap.log"}

        def flood(service, network, achievers, connections):
            """Each achieving address first has a message accepted (SMTP)
            or logs in with its own account, then holds its connections,
            idle, connecting again as soon as they are closed."""
            for address in achievers:
                floods.achieve(service, self.ports[service], address, user="bob")
            # From several threads, so that the flood comes back as fast as
            # an idle machine lets it.
            sources = [a for a in achievers for _ in range(connections)]
            with contextlib.ExitStack() as churns:
                for part in range(4):
                    churns.enter_context(floods.Churn(self.ports[service], sources[part::4], delay=0.0))
                dorvex.wait_for(lambda: self.folder.read(logs[service]).count("attatch maximum limit")
                                + self.folder.read(logs[service]).count("gave its place") >= 100,
                                "the flood filling the service", timeout=120)
                outcome[service] = self.right_users(service, network, 20)

        def drip():
            port = self.ports["smtpssl"]
            with floods.DripFeeder(port, "127.74.1.1", tls=True) as feeder:
                dorvex.wait_for(lambda: feeder.served >= 10, "the drip feeder served")
                took = []
                for i in range(3):
                    started = time.monotonic()
                    try:
                        with smtplib.SMTP_SSL("127.0.0.1", port, timeout=60, context=floods.UNVERIFIED,
                                              source_address=("127.75.1.%d" % (i + 1), 0)) as client:
                            client.sendmail("x@remote.test", ["ann@example.test"], "Subject: right\r\n\r\nhi\r\n")
                        took.append(time.monotonic() - started)
                    except (OSError, smtplib.SMTPException) as e:
                        took.append(repr(e))
                outcome["drip"] = (took, feeder.accepted)

        rows = [threading.Thread(target=flood, args=("smtp", 71, ["127.70.1.1"], 500)),
                threading.Thread(target=flood, args=("pop3", 73, ["127.72.1.1"], 500)),
                threading.Thread(target=flood, args=("imap4", 77, floods.addresses(76, 5), 120)),
                threading.Thread(target=drip)]
        for t in rows:
            t.start()
        for t in rows:
            t.join()
        failed = {service: (ok, errors[-1:]) for service, (ok, errors) in outcome.items()
                  if service != "drip" and ok < 18}
        took, _ = outcome["drip"]
        if not all(isinstance(t, float) and t < 60 for t in took):
            failed["drip"] = outcome["drip"]
        self.maxDiff = None
        self.assertEqual({}, failed)


if __name__ == "__main__":
    unittest.main()
