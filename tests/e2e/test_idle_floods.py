"""Silent connections from one address against the real Dorvex: they neither
lock the administrators out of the admin service nor take the places of the
mail and file services from other clients. The flood comes from 127.0.1.1, an
address of the loopback network that the per-address limits apply to."""
import fcntl
import ftplib
import imaplib
import os
import poplib
import pwd
import re
import select
import smtplib
import socket
import ssl
import subprocess
import sys
import threading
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


def still_open(sockets):
    """The sockets the server has not closed; what it sent stays unread."""
    left = []
    for s in sockets:
        try:
            if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                continue
        except BlockingIOError:
            pass
        except OSError:
            continue
        left.append(s)
    return left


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
        # Connections that say EHLO once greeted: each keeps its place for a while.
        flood = open_flood(self.port, 30)
        greeted = []
        try:
            def greet():
                ready, _, _ = select.select([s for s in flood if s not in greeted], [], [], 0.05)
                for s in ready:
                    if s.recv(4096).startswith(b"220"):
                        s.sendall(b"EHLO flood.test\r\n")
                        greeted.append(s)
                return len(greeted) >= 10

            greeted_at = time.monotonic()  # before any EHLO: errs on the long side
            dorvex.wait_for(greet, "ten greeted")
            # The installed limit serves ten of the address's connections; the
            # rest wait for them, while others get in at once.
            for source in ("127.0.0.1", "127.0.2.1"):
                started = time.monotonic()
                with smtplib.SMTP("127.0.0.1", self.port, timeout=10, source_address=(source, 0)) as client:
                    self.assertEqual(250, client.ehlo()[0])
                self.assertLess(time.monotonic() - started, 3, source)
            greet()
            self.assertEqual(10, len(greeted))
            # None is closed while it waits; a greeted one that stayed silent
            # for the stall time (a test starved of the processor can take that
            # long) may give way to its own address's waiting ones, and says so.
            closed = 30 - len(still_open(flood))
            if time.monotonic() - greeted_at < 10:
                self.assertEqual(0, closed)
            else:
                self.assertLessEqual(closed, self.folder.read("logs/smtp.log").count(
                    "gave its place to a waiting connection"))
            # As five of them leave, five of those that wait are served.
            for s in greeted[:5]:
                s.close()
            dorvex.wait_for(lambda: greet() and len(greeted) >= 15, "five more greeted", timeout=20)
            self.assertNotIn("too many concurrents", self.folder.read("logs/smtp.log"))
        finally:
            for s in flood:
                s.close()


MAIL_SERVICES = ("smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp", "ftpssl")
STRANGERS = 200
# A right user's address: not exempt from the per-address rules either.
RIGHT_USER = "127.0.2.1"
UNVERIFIED = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
UNVERIFIED.check_hostname = False
UNVERIFIED.verify_mode = ssl.CERT_NONE


def half_client_hello():
    """The first half of a real TLS ClientHello: a handshake that never finishes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = UNVERIFIED.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    return hello[:len(hello) // 2]


def open_strangers(port, tls, count=STRANGERS):
    """Connections that never log in: silent ones, and ones that sent the start of a
    command (half a ClientHello on a TLS port) and nothing more."""
    start = half_client_hello() if tls else b"U"
    strangers = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(FLOODER, 0))
        if i % 2:
            s.sendall(start)
        strangers.append(s)
    return strangers


def from_right_user(base, tls):
    """A client class of poplib or imaplib that connects from RIGHT_USER."""
    class Client(base):
        def _create_socket(self, timeout):
            sock = socket.create_connection((self.host, self.port), timeout, source_address=(RIGHT_USER, 0))
            return UNVERIFIED.wrap_socket(sock) if tls else sock
    return Client


def log_in(service, port):
    """A right login (for SMTP, a mail transaction) from RIGHT_USER."""
    tls = service.endswith("ssl")
    if service.startswith("smtp"):
        kind = smtplib.SMTP_SSL if tls else smtplib.SMTP
        extra = {"context": UNVERIFIED} if tls else {}
        with kind("127.0.0.1", port, timeout=10, source_address=(RIGHT_USER, 0), **extra) as client:
            client.ehlo("right.test")
            assert client.mail("someone@remote.test")[0] == 250
            assert client.rcpt("ann@example.test")[0] == 250
    elif service.startswith("pop3"):
        client = from_right_user(poplib.POP3, tls)("127.0.0.1", port, timeout=10)
        client.user("ann")
        client.pass_("secret")
        client.quit()
    elif service.startswith("imap4"):
        client = from_right_user(imaplib.IMAP4, tls)("127.0.0.1", port, timeout=10)
        client.login("ann", "secret")
        client.logout()
    elif not tls:
        client = ftplib.FTP()
        client.connect("127.0.0.1", port, timeout=10, source_address=(RIGHT_USER, 0))
        client.login("ann", "secret")
        client.quit()
    else:
        raw = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(RIGHT_USER, 0))
        with UNVERIFIED.wrap_socket(raw) as tls_socket:
            replies = tls_socket.makefile("rb")
            assert replies.readline().startswith(b"220")
            tls_socket.sendall(b"USER ann\r\n")
            assert replies.readline().startswith(b"331")
            tls_socket.sendall(b"PASS secret\r\n")
            assert replies.readline().startswith(b"230")


class StrangersGiveWayTest(unittest.TestCase):
    """The service.cfg of this server sets no per-address limit: only the places
    strangers give up keep the right users in."""

    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.ports = {name: dorvex.free_port() for name in ("admin",) + MAIL_SERVICES}
        cls.folder.write_service_cfg(cls.ports)
        dorvex.write_mail_domain(cls.folder, ["ann"])
        # ann may use her file store too.
        cls.folder.change_element("userauth.cfg", "database/user/item",
                                  lambda inner: inner + "<netstorecontrol>1</netstorecontrol>\n")
        os.makedirs(os.path.join(cls.folder.path, "netstore", "ann"), exist_ok=True)
        cls.folder.serve(cls.ports.values())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_right_users_get_in_beside_two_hundred_strangers_of_one_address(self):
        for service in MAIL_SERVICES:
            with self.subTest(service):
                strangers = open_strangers(self.ports[service], service.endswith("ssl"))
                try:
                    for attempt in range(3):
                        started = time.monotonic()
                        log_in(service, self.ports[service])
                        self.assertLess(time.monotonic() - started, 5, (service, attempt))
                finally:
                    for s in strangers:
                        s.close()
        log = self.folder.read("logs/pop3.log")
        self.assertIn("that had not logged in gave its place to " + RIGHT_USER, log)

    def test_an_unfinished_or_failed_handshake_ends_its_session(self):
        started = time.monotonic()
        half, wrong = [], []
        for service in MAIL_SERVICES:
            if service.endswith("ssl"):
                half += open_strangers(self.ports[service], True, 1)
                s = socket.create_connection(("127.0.0.1", self.ports[service]), timeout=30,
                                             source_address=(FLOODER, 0))
                s.sendall(b"EHLO not.tls\r\n")
                wrong.append(s)
        try:
            # Refused handshakes end at once; unfinished ones at the handshake limit,
            # not at the service's time-out.
            self.assertEqual(len(wrong), ended_within(wrong, 5))
            self.assertEqual(len(half), ended_within(half, 15 - (time.monotonic() - started)))
        finally:
            for s in half + wrong:
                s.close()


class AdminGuardsTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        dorvex.write_admin_users(cls.folder)
        cls.start_server()

    def send_oversized(self, command):
        """15.6 MB of 3.9 million empty elements, which a parse would take many
        seconds over; the seconds until the server has hung up."""
        body = ("<protocol>\r\n<command>%s</command>\r\n" % command + "<a/>" * 3900000 +
                "</protocol>\r\n").encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=60, source_address=("127.0.3.1", 0)) as raw:
            with UNVERIFIED.wrap_socket(raw) as tls:
                started = time.monotonic()
                try:
                    tls.sendall(body)
                    while tls.recv(4096):
                        pass
                except (ssl.SSLError, OSError):
                    pass  # the server hung up in the middle of it
                return time.monotonic() - started

    def test_an_oversized_request_before_login_is_refused_unparsed(self):
        def refusals():
            return self.folder.read("logs/admin.log").count("admin request too large before login")

        # A login is refused as soon as it outgrows any login.
        self.assertLess(self.send_oversized("100"), 1)
        dorvex.wait_for(lambda: refusals() == 1, "the login's refusal", timeout=10)
        # Any other request without a live session is read, then refused unparsed.
        self.assertLess(self.send_oversized("10411"), 10)
        dorvex.wait_for(lambda: refusals() == 2, "the request's refusal", timeout=10)
        # Administrators still get in.
        AdminClient(self.port).login("root", "rootpw")

    def test_another_local_user_cannot_hold_the_servers_locks(self):
        root = dorvex.root_admin(self.port)
        self.assertEqual("success", root.result("1041110", name="first", domain="", password="pw-first1"))
        locks = self.folder.env["ZQ_LOCK_DIR"]
        lock = os.path.join(locks, "ZanthQuorvelServer_userauth.cfg")
        self.assertEqual(0, os.stat(locks).st_mode & 0o022, "only the server's user makes files there")
        self.assertEqual(0o600, os.stat(lock).st_mode & 0o777)
        nobody = pwd.getpwnam("nobody")
        # Other users may pass through the program folder, as through /run/lock.
        os.chmod(self.folder.path, 0o711)

        def become_nobody():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        # What `su nobody -c "flock -x <lock> sleep 20"` does.
        holder = subprocess.Popen(["flock", "-x", lock, "sleep", "20"], preexec_fn=become_nobody,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            started = time.monotonic()
            self.assertEqual("success", root.result("1041110", name="second", domain="", password="pw-second1"))
            self.assertLess(time.monotonic() - started, 3)
            self.assertNotEqual(0, holder.wait(timeout=30))
        finally:
            holder.kill()
            holder.wait()


if __name__ == "__main__":
    unittest.main()
