"""The admin protocol against the real server, with python's ssl and xml.etree as the client."""
import hashlib
import os
import socket
import ssl
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402

ROOT_PASSWORD = "r00t<pw>&"
NO_SESSION = "You don't login or session timeout! Please login again."
INVALID = "The command is invalid!"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class AdminProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = dorvex.ProgramFolder()
        cls.port = dorvex.free_port()
        cls.folder.write_service_cfg({"admin": cls.port}, timeouts={"admin": 3})
        md5 = lambda text: "{md5}" + hashlib.md5(text.encode()).hexdigest()
        cls.folder.write("adminuser.cfg", (
            "<database>\n<adminuser>\n"
            f"<item><username>root</username><password>{escape(md5(ROOT_PASSWORD))}</password>"
            "<usertype>0</usertype><adminrange></adminrange></item>\n"
            f"<item><username>dom</username><password>{md5('dompw')}</password>"
            "<usertype>1</usertype><adminrange>a.com</adminrange></item>\n"
            "</adminuser>\n</database>\n"))
        cls.folder.start()
        cls.folder.wait_for_port(cls.port)
        cls.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        cls.context.check_hostname = False
        cls.context.verify_mode = ssl.CERT_NONE

    @classmethod
    def tearDownClass(cls):
        cls.folder.stop()
        status = cls.folder.process.returncode
        cls.folder.cleanup()
        assert status == 0, status

    def exchange(self, text):
        """One request on its own TLS connection; the whole reply text."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with self.context.wrap_socket(raw) as tls:
                tls.sendall(text.encode())
                reply = b""
                while True:
                    chunk = tls.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
        return reply.decode()

    def request(self, command, key=None, **fields):
        body = "".join(f"<{name}>{escape(str(value))}</{name}>\r\n" for name, value in fields.items())
        if key is not None:
            body += f"<cryptkey>{key}</cryptkey>\r\n"
        return self.exchange(f"<protocol>\r\n<command>{command}</command>\r\n{body}</protocol>\r\n")

    @staticmethod
    def field(reply, name):
        element = ET.fromstring(reply).find(name)
        return None if element is None else (element.text or "")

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


if __name__ == "__main__":
    unittest.main()
