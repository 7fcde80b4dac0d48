"""What an address may hold before login, against the real Dorvex: ten
addresses that each had a message accepted or logged in once, then flood a
service of 10 places with their share of idle connections and one more,
leave room for right users; a sending server's twenty connections from one
address beside 200 churning strangers wait for its own places rather than
being closed. Apart from test_admission_floods so that each file stays
within its time limit."""
import collections
import contextlib
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
import floods  # noqa: E402
from test_admission import stored_subjects  # noqa: E402
from test_admission_floods import set_places  # noqa: E402

LOGS = {"smtp": "logs/smtp.log", "pop3": "logs/pop3.log"}


class TenAchievedAddressesTest(unittest.TestCase):
    """SMTP and POP3 with 10 places and ten connections per address before
    login, as installed; the two services' rows run at once."""

    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp", "pop3")}
        cls.folder.write_service_cfg(cls.ports)
        set_places(cls.folder, {"smtp": 10, "pop3": 10})
        # Right users u0-u9; each achieving address logs in with an account of its own.
        users = ["postmaster"] + ["u%d" % i for i in range(10)] + ["a%dn%d" % (k, i) for k in (0, 1)
                                                                   for i in range(10)]
        dorvex.write_mail_domain(cls.folder, users)
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def flood_beside_right_users(self, service, round_, connections):
        """Ten addresses each achieve something, then hold `connections` idle
        connections each, connecting again as soon as theirs are closed;
        meanwhile 20 right users from addresses of their own log in one after
        another, 10 s allowed each. How many got in, and the last error."""
        port = self.ports[service]
        network = {"smtp": 80, "pop3": 90}[service] + round_
        achievers = floods.addresses(network, 10)
        for i, address in enumerate(achievers):
            # On SMTP any stranger may send one message to postmaster.
            floods.achieve(service, port, address, user="postmaster" if service == "smtp" else "a%dn%d" % (round_, i))
        log = LOGS[service]
        before = self.count_sent_away(log)
        sources = [a for a in achievers for _ in range(connections)]
        ok, errors = 0, []
        with contextlib.ExitStack() as churns:
            # From several threads, so that the flood comes back as fast as
            # an idle machine lets it.
            for part in range(4):
                churns.enter_context(floods.Churn(port, sources[part::4], delay=0.0))
            dorvex.wait_for(lambda: self.count_sent_away(log) - before >= 200, "the flood filling the service",
                            timeout=120)
            for i in range(20):
                # A try a second at most, as people and their clients come:
                # a refusal at once is followed by the next user a moment later.
                began = time.monotonic()
                took, failed = floods.timed_logins(service, port, ["127.%d.%d.%d" % (network + 5, i // 250 + 1,
                                                                                    i % 250 + 1)],
                                                   users=["u%d" % (i % 10)], timeout=10)
                ok += took[0] is not None
                errors += failed
                time.sleep(max(0.0, began + 1 - time.monotonic()))
        return ok, errors[-1:]

    def count_sent_away(self, log):
        text = self.folder.read(log)
        return text.count("attatch maximum limit") + text.count("gave its place")

    def test_right_users_get_in_beside_ten_achieved_addresses_at_and_beyond_their_share(self):
        outcome = {}

        def row(service):
            outcome[service] = {n: self.flood_beside_right_users(service, round_, n)
                                for round_, n in enumerate((10, 11))}

        threads = [threading.Thread(target=row, args=(service,)) for service in ("smtp", "pop3")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        failed = {(service, n): result for service, rounds in outcome.items() for n, result in rounds.items()
                  if result[0] < 18}
        self.assertEqual({}, failed, outcome)


class TwentyConnectionsTest(unittest.TestCase):
    """SMTP with 50 places and ten connections per address before login, as
    installed."""

    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin", "smtp")}
        cls.folder.write_service_cfg(cls.ports)
        set_places(cls.folder, {"smtp": 50})
        dorvex.write_mail_domain(cls.folder, ["u%d" % i for i in range(20)])
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_sending_servers_twenty_connections_get_their_mail_in_beside_200_churning_strangers(self):
        port = self.ports["smtp"]
        sender = "127.30.1.1"
        took = {}

        def connection(n):
            # As a mail server's queue runner: five messages over one
            # connection, 30 s allowed for each reply.
            took[n] = floods.deliver(port, sender, ["queued %d.%d" % (n, i) for i in range(5)],
                                     ["u%d@example.test" % n], round_trip=0.0, timeout=30)

        with floods.Churn(port, floods.addresses(31, 200)):
            dorvex.wait_for(lambda: self.folder.read("logs/smtp.log").count("gave its place") >= 100,
                            "the strangers churning", timeout=120)
            threads = [threading.Thread(target=connection, args=(n,)) for n in range(20)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        log = self.folder.read("logs/smtp.log")
        closed = [line for line in log.splitlines() if "from %s that" % sender in line][:5]
        accepted = [(n, "queued %d.%d" % (n, i)) for n in range(20) for i, t in enumerate(took[n]) if t is not None]
        self.assertGreaterEqual(len(accepted), 95, (sorted(set(range(20)) - {n for n, _ in accepted}), closed))
        # Each accepted message stored once, and none twice.
        for n in range(20):
            mine = [subject for m, subject in accepted if m == n]
            dorvex.wait_for(lambda n=n, mine=mine: set(mine) <= set(stored_subjects(self.folder, "u%d" % n)),
                            "the messages stored")
            stored = collections.Counter(stored_subjects(self.folder, "u%d" % n))
            self.assertEqual({}, {s: c for s, c in stored.items() if c > 1}, n)


if __name__ == "__main__":
    unittest.main()
