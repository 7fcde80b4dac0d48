"""Silent connections from one address against the real Dorvex: they neither
lock the administrators out of the admin service nor take the SMTP service's
places from other clients. The flood comes from 127.0.1.1, an address of the
loopback network that the per-address limits apply to."""
import os
import re
import select
import smtplib
import socket
import ssl
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import escape  # noqa: E402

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
    """The sockets the server closes within the time, each with what it sent first."""
    ended = {}
    deadline = time.monotonic() + seconds
    waiting = list(sockets)
    while waiting and time.monotonic() < deadline:
        ready, _, _ = select.select(waiting, [], [], max(0, deadline - time.monotonic()))
        for s in ready:
            try:
                first = s.recv(4096)
            except ConnectionResetError:
                first = b""
            if first:
                # Something came (a greeting): the connection is served, not closed.
                waiting.remove(s)
                continue
            ended[s] = first
            waiting.remove(s)
    return ended


class AdminFloodTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.port = dorvex.free_port()
        cls.ports = {"admin": cls.port}
        cls.folder.write_service_cfg(cls.ports)
        # The admin service refuses one address by its filter.
        cfg = cls.folder.read("service.cfg")
        cfg = cfg.replace("</admin>", "<control>1</control>\r\n<accessip>%s</accessip>\r\n</admin>" % DENIED, 1)
        cls.folder.write("service.cfg", cfg)
        dorvex.write_admin_users(cls.folder)
        cls.start_server()
        cls.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        cls.context.check_hostname = False
        cls.context.verify_mode = ssl.CERT_NONE

    def login_from(self, source):
        text = ("<protocol>\r\n<command>100</command>\r\n<username>root</username><password>%s</password>"
                "<version>4.50626</version>\r\n</protocol>\r\n" % escape("rootpw"))
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(source, 0)) as raw:
            with self.context.wrap_socket(raw) as tls:
                tls.sendall(text.encode())
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        return ET.fromstring(reply.decode()).findtext("result")

    def test_silent_connections_of_one_address_lock_no_one_out(self):
        flood = open_flood(self.port, ADMIN_FLOOD)
        try:
            # All but the address's few unread places are closed at once, before any TLS.
            ended = ended_within(flood, 5)
            self.assertGreaterEqual(len(ended), ADMIN_FLOOD - UNREAD_PER_ADDRESS)
            # Administrators get in at once, on loopback and from any other address.
            for source in ("127.0.0.1", "127.0.2.1"):
                started = time.monotonic()
                self.assertEqual("success", self.login_from(source))
                self.assertLess(time.monotonic() - started, 3, source)
        finally:
            for s in flood:
                s.close()

    def test_a_refused_address_cannot_hold_a_handshake(self):
        # One that speaks TLS hears why.
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(DENIED, 0)) as raw:
            with self.context.wrap_socket(raw) as tls:
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        self.assertEqual("Your IP address has been denied!", ET.fromstring(reply.decode()).findtext("result"))
        # One that never starts TLS is let go after a short handshake limit, not the service's time-out.
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(DENIED, 0)) as raw:
            self.assertEqual(1, len(ended_within([raw], 20)))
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
            self.assertEqual(50, len(ended))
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
