"""Strangers that finish STARTTLS and fall silent, each connection from the
next of 500 addresses so that no address gathers a record, against the real
Dorvex with 10 places and ten connections per address before login, as
installed, on SMTP and IMAP4 at once: beside 100 of them, right users that
try again every second from their own addresses are in within 10 s, and
eight in ten right users whose client pauses 3 s after its opening are in
within 10 s: a pause that had a user sent away is not held against its next
try. Apart from the other admission tests so that each file stays within its
time limit."""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
import floods  # noqa: E402
from test_admission_floods import set_places  # noqa: E402

SERVICES = ("smtp", "imap4")


class OpenersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin",) + SERVICES}
        cls.folder.write_service_cfg(cls.ports)
        set_places(cls.folder, {service: 10 for service in SERVICES})
        dorvex.write_mail_domain(cls.folder, ["ann"])
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def beside_openers(self, network, users):
        """users(service, port, sources) on each service at once, early in a
        flood of its own: {service: what users returned}."""
        outcome = {}

        def row(n, service):
            port = self.ports[service]
            strangers = floods.addresses(network + 2 * n, 500)
            right = ["127.%d.1.%d" % (network + 2 * n + 1, i + 1) for i in range(10)]
            with floods.Openers(service, port, strangers, kind="tls") as flood:
                # The flood is on: every place and the waiting room taken.
                dorvex.wait_for(lambda: flood.opened >= 150, "the strangers opening", timeout=120)
                outcome[service] = users(service, port, right)

        threads = [threading.Thread(target=row, args=(n, service)) for n, service in enumerate(SERVICES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(set(SERVICES), set(outcome))
        return outcome

    def test_right_users_that_try_again_every_second_are_in_within_ten_seconds(self):
        outcome = self.beside_openers(
            110, lambda service, port, right: [floods.retrying_login(service, port, source) for source in right[:5]])
        late = {service: tried for service, tried in outcome.items() if any(took is None for took, _ in tried)}
        self.assertEqual({}, late)

    def test_a_user_that_pauses_after_its_opening_and_tries_again_is_in_within_ten_seconds(self):
        outcome = self.beside_openers(
            120, lambda service, port, right: [floods.retrying_login(service, port, source, pause=3)
                                               for source in right])
        # At least eight in ten. A try may also be refused at once, as any
        # newcomer's is while every place is within its round trip: that is
        # a matter of timing, which a loaded machine makes worse.
        late = {service: tried for service, tried in outcome.items()
                if sum(took is not None for took, _ in tried) < 8}
        self.assertEqual({}, late)

if __name__ == "__main__":
    unittest.main()
