"""The admin protocol against the real server, with python's ssl and xml.etree as the client."""
import os
import socket
import ssl
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import escape  # noqa: E402

ROOT_PASSWORD = "r00t<pw>&"
NO_SESSION = "You don't login or session timeout! Please login again."
INVALID = "The command is invalid!"


class AdminServerCase(dorvex.ServerTestCase):
    """A running server with two administrators; ADMIN_TIMEOUT is its admin socket time-out."""
    ADMIN_TIMEOUT = 3

    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder(timeouts={"admin": cls.ADMIN_TIMEOUT})
        dorvex.write_admin_users(cls.folder, "a.com", root_password=ROOT_PASSWORD)
        cls.start_server()
        cls.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        cls.context.check_hostname = False
        cls.context.verify_mode = ssl.CERT_NONE

    def exchange(self, text, source="127.0.0.1", record=None, timeout=10):
        """One request on its own TLS connection from the source address, sent
        in TLS records of the given size; the whole reply text."""
        data = text.encode()
        record = record or len(data) or 1
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout,
                                      source_address=(source, 0)) as raw:
            with self.context.wrap_socket(raw) as tls:
                for offset in range(0, len(data), record):
                    tls.sendall(data[offset:offset + record])
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        return reply.decode()

    @staticmethod
    def login_text(user, password, version="4.50626"):
        return (f"<protocol>\r\n<command>100</command>\r\n<username>{escape(user)}</username>"
                f"<password>{escape(password)}</password><version>{version}</version>\r\n</protocol>\r\n")

    @staticmethod
    def field(reply, name):
        element = ET.fromstring(reply).find(name)
        return None if element is None else (element.text or "")


class AdminProtocolTest(AdminServerCase):
    def request(self, command, key=None, **fields):
        body = "".join(f"<{name}>{escape(str(value))}</{name}>\r\n" for name, value in fields.items())
        if key is not None:
            body += f"<cryptkey>{key}</cryptkey>\r\n"
        return self.exchange(f"<protocol>\r\n<command>{command}</command>\r\n{body}</protocol>\r\n")

    def login(self, user, password, version="4.50626"):
        return self.request("100", username=user, password=password, version=version)

    def test_login_with_right_and_wrong_password_and_old_tool(self):
        reply = self.login("root", ROOT_PASSWORD)
        self.assertEqual("success", self.field(reply, "result"))
        self.assertRegex(self.field(reply, "cryptkey"), r"^[0-9a-f]{32}$")
        self.assertEqual("0", self.field(reply, "usertype"))
        self.assertEqual("Login failure! The username or password is error.",
                         self.field(self.login("root", "wrong"), "result"))
        self.assertEqual("The server's version and the administration tool's version aren't match!",
                         self.field(self.login("root", ROOT_PASSWORD, version="4.5"), "result"))

    def test_session_key_checked_and_unknown_commands_invalid(self):
        key = self.field(self.login("root", ROOT_PASSWORD), "cryptkey")
        refusal = "<protocol>\n<result>%s</result>\n</protocol>\n"
        self.assertEqual(refusal % NO_SESSION, self.request("10213", key="0" * 32))
        self.assertEqual(refusal % NO_SESSION, self.request("10213"))
        # An expired session: its file names a last use 1800 seconds ago.
        stale = "1" * 32
        self.folder.write("sessions/sess_" + stale, "127.0.0.1|%d\nroot\n" % (int(time.time()) - 1800))
        self.assertEqual(refusal % NO_SESSION, self.request("10213", key=stale))
        self.assertEqual(refusal % INVALID, self.request("11410", key=key))
        self.assertEqual(refusal % INVALID, self.request("1041", key=key))
        self.assertEqual(INVALID, self.field(self.request("10813", key=key), "result"))
        self.assertEqual("success", self.field(self.request("13015", key=key), "result"))
        self.assertEqual("success", self.field(self.request("101", key=key), "result"))
        self.assertEqual(refusal % NO_SESSION, self.request("13015", key=key))
        log = self.folder.read("logs/admin.log")
        self.assertIn("login success", log)
        self.assertNotIn(key, log)
        self.assertNotIn(ROOT_PASSWORD, log)

    def test_domain_administrator_refused_system_module(self):
        key = self.field(self.login("dom", "dompw"), "cryptkey")
        self.assertEqual("1", self.field(self.login("dom", "dompw"), "usertype"))
        for command in ("10213", "12615", "12815"):
            self.assertEqual("You have no right to do this operation!",
                             self.field(self.request(command, key=key), "result"), command)
        self.assertEqual("success", self.field(self.request("13015", key=key), "result"))

    def test_request_split_over_records_and_a_silent_client(self):
        # A silent TLS client holds its connection, yet another client logs in at once.
        silent = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        silent_tls = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        half = self.context.wrap_socket(silent_tls)
        half.sendall(b"<protocol><command>100</command>")
        try:
            started = time.monotonic()
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
                with self.context.wrap_socket(raw) as tls:
                    for piece in ("<protocol>\r\n<command>100</command>\r\n<username>root</username>",
                                  f"<password>{escape(ROOT_PASSWORD)}</password>",
                                  "<version>5</version>\r\n</protocol>\r\n"):
                        tls.sendall(piece.encode())
                        time.sleep(0.05)
                    reply = b""
                    while chunk := tls.recv(4096):
                        reply += chunk
            self.assertEqual("success", self.field(reply.decode(), "result"))
            self.assertLess(time.monotonic() - started, 2.5)
            # Both idle clients are dropped after the 3-second time-out, without a reply.
            silent.settimeout(10)
            self.assertEqual(b"", silent.recv(100))
            half.settimeout(10)
            try:
                self.assertEqual(b"", half.recv(100))
            except (ssl.SSLError, ConnectionResetError):
                pass
        finally:
            silent.close()
            half.close()

    def test_a_right_password_after_wrong_ones_waits_out_the_delay(self):
        # From an address of its own, so the other tests' logins are not delayed.
        def login_from(password):
            started = time.monotonic()
            reply = self.exchange(self.login_text("root", password, "5"), source="127.0.2.1", timeout=30)
            return self.field(reply, "result"), time.monotonic() - started

        for attempt in range(4):
            result, _ = login_from("guess%d" % attempt)
            self.assertEqual("Login failure! The username or password is error.", result)
        result, took = login_from(ROOT_PASSWORD)
        self.assertEqual("success", result)
        self.assertGreaterEqual(took, 1.9)
        log = self.folder.read("logs/admin.log")
        self.assertIn("login from 127.0.2.1 waits 2 seconds after failed logins", log)
        self.assertRegex(log, r"login failures: 4 from 127\.0\.2\.1, \d+ for root")
        # The success cleared the count: the next failure costs no wait.
        result, took = login_from("guess")
        self.assertLess(took, 1.5)

    def test_a_huge_request_is_read_in_time_proportional_to_its_size(self):
        # Near-end tags in 1 KB TLS records: every receive used to search the
        # whole request again for its end, so 4 MB took ten times as long as 1 MB.
        # (A login that large is cut off at once; other requests are read whole.)
        def answer_time(megabytes):
            text = ("<protocol><command>10411</command>" + "</protocol" * (megabytes * 1024 * 1024 // 10) +
                    "</protocol>")
            started = time.monotonic()
            self.assertEqual(NO_SESSION, self.field(self.exchange(text, record=1024, timeout=60), "result"))
            return time.monotonic() - started

        one = answer_time(1)
        four = answer_time(4)
        self.assertLess(four, 6 * one + 1.0, "1 MB took %.2f s, 4 MB %.2f s" % (one, four))


class AdminAdmissionTest(AdminServerCase):
    """Silent clients against a service with a long time-out."""
    ADMIN_TIMEOUT = 60

    def login(self, source="127.0.0.1"):
        return self.field(self.exchange(self.login_text("root", ROOT_PASSWORD, "5"), source=source), "result")

    def test_silent_connections_lock_no_one_out_and_are_dropped_soon(self):
        opened = time.monotonic()
        silent = [socket.create_connection(("127.0.0.1", self.port), timeout=30) for _ in range(60)]
        # A client that starts its request at once may take longer over the rest.
        slow = self.context.wrap_socket(socket.create_connection(("127.0.0.1", self.port), timeout=30))
        slow.sendall(b"<protocol><command>100</command>")
        try:
            started = time.monotonic()
            self.assertEqual("success", self.login())
            self.assertLess(time.monotonic() - started, 3.0)
            # Silent clients are dropped after the short wait for the first bytes,
            # not after the 60-second time-out.
            for sock in silent:
                self.assertEqual(b"", sock.recv(100))
            waited = time.monotonic() - opened
            self.assertGreater(waited, 9)
            self.assertLess(waited, 30)
            slow.sendall(("<username>root</username>"
                          f"<password>{escape(ROOT_PASSWORD)}</password><version>5</version>"
                          "</protocol>").encode())
            reply = b""
            while chunk := slow.recv(4096):
                reply += chunk
            self.assertEqual("success", ET.fromstring(reply.decode()).find("result").text)
        finally:
            for sock in silent:
                sock.close()
            slow.close()

    def test_one_address_holds_only_a_few_unread_connections(self):
        source = "127.0.1.1"
        # Eight clients of one address that finished the handshake and say nothing.
        held = []
        try:
            for _ in range(8):
                raw = socket.create_connection(("127.0.0.1", self.port), timeout=30,
                                               source_address=(source, 0))
                held.append(self.context.wrap_socket(raw))
            # A ninth is closed at once, before any TLS: it holds no worker and no handshake.
            with socket.create_connection(("127.0.0.1", self.port), timeout=30,
                                          source_address=(source, 0)) as raw:
                self.assertEqual(b"", raw.recv(4096))
            # Other addresses are not held up.
            self.assertEqual("success", self.login("127.0.1.2"))
            self.assertEqual("success", self.login())
            self.assertIn("This IP has too many concurrents, please try again later.( 127.0.1.1 )",
                          self.folder.read("logs/admin.log"))
            # Once their requests are read the address is served again.
            for tls in held:
                tls.sendall(b"<protocol><command>1</command></protocol>")
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
                self.assertIn(b"The command is invalid!", reply)
            self.assertEqual("success", self.login(source))
        finally:
            for sock in held:
                sock.close()


if __name__ == "__main__":
    unittest.main()
