"""Silent connections from one address against the real Dorvex: they neither
lock the administrators out of the admin service nor take the SMTP service's
places from other clients. The flood comes from 127.0.1.1, an address of the
loopback network that the per-address limits apply to."""
import os
import re
import select
import smtplib
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import AdminClient  # noqa: E402

FLOODER = "127.0.1.1"
ADMIN_FLOOD = 200
UNREAD_PER_ADDRESS = 8
DENIED = "127.0.5.5"


def open_flood(port, count):
    flood = []
    for _ in range(count):
        flood.append(socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(FLOODER, 0)))
    return flood


def ended_within(sockets, seconds):
    """How many of the sockets the server closes unanswered within the time."""
    ended = 0
    deadline = time.monotonic() + seconds
    waiting = list(sockets)
    while waiting and time.monotonic() < deadline:
        ready, _, _ = select.select(waiting, [], [], max(0, deadline - time.monotonic()))
        for s in ready:
            waiting.remove(s)
            try:
                # Something that comes (a greeting) means the connection is served.
                ended += s.recv(4096) == b""
            except ConnectionResetError:
                ended += 1
    return ended


class AdminFloodTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        # The admin service refuses one address by its filter.
        cfg = cls.folder.read("service.cfg")
        cfg = cfg.replace("</admin>", "<control>1</control>\r\n<accessip>%s</accessip>\r\n</admin>" % DENIED, 1)
        cls.folder.write("service.cfg", cfg)
        dorvex.write_admin_users(cls.folder)
        cls.start_server()

    def test_silent_connections_of_one_address_lock_no_one_out(self):
        flood = open_flood(self.port, ADMIN_FLOOD)
        try:
            # All but the address's few unread places are closed at once, before any TLS.
            ended = ended_within(flood, 5)
            self.assertGreaterEqual(ended, ADMIN_FLOOD - UNREAD_PER_ADDRESS)
            # Administrators get in at once, on loopback and from any other address.
            for source in ("127.0.0.1", "127.0.2.1"):
                started = time.monotonic()
                AdminClient(self.port, source).login("root", "rootpw")
                self.assertLess(time.monotonic() - started, 3, source)
        finally:
            for s in flood:
                s.close()

    def test_a_refused_address_cannot_hold_a_handshake(self):
        # One that speaks TLS hears why.
        reply = AdminClient(self.port, DENIED).request("100", username="root", password="rootpw")
        self.assertEqual("Your IP address has been denied!", reply.findtext("result"))
        # One that never starts TLS is let go after a short handshake limit, not the service's time-out.
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(DENIED, 0)) as raw:
            self.assertEqual(1, ended_within([raw], 20))
        self.assertLess(time.monotonic() - started, 20)


class SmtpFloodTest(unittest.TestCase):
    def setUp(self):
        self.folder = dorvex.ProgramFolder()
        self.admin = dorvex.free_port()
        self.port = dorvex.free_port()
        # Without an smtp record the server writes its own, with its defaults.
        self.folder.write_service_cfg({"admin": self.admin})
        cfg = self.folder.read("service.cfg")
        self.folder.write("service.cfg", re.sub(r"<smtp>.*?</smtp>\r?\n?", "", cfg, flags=re.S))
        dorvex.write_mail_domain(self.folder, ["ann"])
        self.folder.serve([self.admin])
        dorvex.wait_for(lambda: "<smtp>" in self.folder.read("service.cfg"), "the smtp record")
        self.folder.stop()
        cfg = self.folder.read("service.cfg")
        smtp = re.search(r"<smtp>.*?</smtp>", cfg, flags=re.S).group(0)
        self.assertIn("<maxconnectsperip>10</maxconnectsperip>", smtp)
        # Only the address and port change, to this test's.
        self.folder.write("service.cfg", cfg.replace(
            smtp, re.sub(r"<port>\d+</port>", "<port>%d</port>" % self.port, smtp).replace(
                "<bindip>0.0.0.0</bindip>", "<bindip>127.0.0.1</bindip>")))
        self.folder.serve([self.admin, self.port])

    def tearDown(self):
        self.folder.cleanup()

    def test_one_address_cannot_take_every_place(self):
        flood = open_flood(self.port, 60)
        try:
            ended = ended_within(flood, 5)
            # The installed limit admits ten of the address's connections and refuses the rest unanswered.
            self.assertEqual(50, ended)
            for source in ("127.0.0.1", "127.0.2.1"):
                started = time.monotonic()
                with smtplib.SMTP("127.0.0.1", self.port, timeout=10, source_address=(source, 0)) as client:
                    self.assertEqual(250, client.ehlo()[0])
                self.assertLess(time.monotonic() - started, 3, source)
        finally:
            for s in flood:
                s.close()


if __name__ == "__main__":
    unittest.main()
