"""Sender, recipient and header checks end to end: Dorvex asks dnsmasq on a
loopback port for SPF records, mail exchangers, HELO names and DNS list
entries. Clients connect from 127.0.1.x, which, unlike 127.0.0.x, gets no
relay exemption, so every check applies to them."""
import glob
import os
import shutil
import smtplib
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402

RECORDS = [
    "--local=/test/", "--local=/in-addr.arpa/",
    # SPF: 127.0.1.0/24 may send for spfpass.test, nobody for the others.
    "--txt-record=spfpass.test,v=spf1 ip4:127.0.1.0/24 -all",
    "--txt-record=spffail.test,v=spf1 ip4:192.0.2.1 -all",
    "--txt-record=spfsoft.test,v=spf1 ip4:192.0.2.1 ~all",
    # The a term asks a name no server answers for: the result is not final.
    "--txt-record=spfdefer.test,v=spf1 a:host.unanswered.example -all",
    "--mx-host=spfpass.test,mx.spfpass.test,10", "--host-record=mx.spfpass.test,198.51.100.1",
    # A sender domain with a mail exchanger and one with nothing at all.
    "--mx-host=hasmx.test,mx.hasmx.test,10", "--host-record=mx.hasmx.test,198.51.100.2",
    "--host-record=noaddress.test,198.51.100.3",
    # HELO names: one for each checked client, one for somebody else.
    "--host-record=c5.test,127.0.1.5", "--host-record=c7.test,127.0.1.7", "--host-record=c8.test,127.0.1.8",
    "--host-record=elsewhere.test,198.51.100.9", "--host-record=a-b-c-d.e.f.test,127.0.1.8",
    # DNS lists: 127.0.1.6 is blacklisted, 127.0.1.9 whitelisted.
    "--host-record=6.1.0.127.bl.test,127.0.0.2",
    "--host-record=9.1.0.127.wl.test,127.0.0.2",
    "--host-record=probe.test,198.51.100.4",
]


# Read from a file: only there does dnsmasq turn "\r\n" into control characters.
CONF = 'txt-record=6.1.0.127.bl.test,"see\\r\\nX-Injected: 1","%s"\n' % ("x" * 240)


def message(sender, recipient, subject):
    return ("From: %s\r\nTo: %s\r\nSubject: %s\r\nMessage-ID: <%s@test>\r\n\r\nbody\r\n"
            % (sender, recipient, subject, subject))


class SmtpChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        conf = os.path.join(cls.folder.path, "dnsmasq.conf")
        with open(conf, "w") as f:
            f.write(CONF)
        # dnsmasq listens on TCP as well as UDP: a port reserved below the
        # ephemeral range, where no client's outgoing connection takes it.
        cls.dns_port = free_port()
        cls.dnsmasq = subprocess.Popen(
            [shutil.which("dnsmasq") or "/usr/sbin/dnsmasq", "-k", "--conf-file=" + conf,
             "--port=%d" % cls.dns_port, "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
             "--no-hosts", "--pid-file=", "--user=root", *RECORDS],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for_dns(cls.dns_port, "probe.test", cls.dnsmasq)

        cls.port = free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.port})
        write_mail_domain(cls.folder, ["alice"])
        cls.folder.merge("system.cfg", (
            "<database>\n<smtpoption>\n<option>\n"
            "<mailfromempty>1</mailfromempty>\n<spfcheck>1</spfcheck>\n<dnscheck>1</dnscheck>\n"
            "<checkehlo>1</checkehlo>\n<ehlomatchtype>3</ehlomatchtype>\n"
            "<rejectehlo>1</rejectehlo>\n<badehlo>bad.helo.test</badehlo>\n"
            "<trapcheck>1</trapcheck>\n<trapmailbox>trap@example.test</trapmailbox>\n"
            "<checkfromfield>1</checkfromfield>\n<checktofield>1</checktofield>\n"
            "</option>\n</smtpoption>\n<advanced>\n"
            "<dnssetup>\n<dnstype>1</dnstype>\n<dnsip>127.0.0.1:%d</dnsip>\n</dnssetup>\n"
            "<rblsetup>\n<rbltype>1</rbltype>\n<rbldomain>bl.test</rbldomain>\n</rblsetup>\n"
            "<rwlsetup>\n<rwltype>1</rwltype>\n<rwldomain>wl.test</rwldomain>\n</rwlsetup>\n"
            "</advanced>\n</database>\n") % cls.dns_port)
        cls.folder.start()
        cls.folder.wait_for_port(cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        for stream in (cls.folder.process.stdout, cls.folder.process.stderr):
            stream.close()
        cls.dnsmasq.terminate()
        cls.dnsmasq.wait(timeout=30)
        cls.dnsmasq.stderr.close()

    def client(self, source, helo):
        client = smtplib.SMTP("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        code, reply = client.ehlo(helo)
        self.assertEqual(code, 250, reply)
        return client

    def inbox_with(self, needle, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for path in glob.glob(os.path.join(self.folder.path, "store", "alice", "INBOX", "[!.]*")):
                with open(path, "rb") as f:
                    data = f.read()
                if needle in data:
                    return data
            time.sleep(0.05)
        self.fail("no message with %r arrived" % needle)

    def test_spf_results_in_replies_and_in_the_received_spf_field(self):
        with self.client("127.0.1.5", "c5.test") as client:
            self.assertEqual(client.mail("ann@spffail.test"), (553, b"SPF check refused(fail)"))
            self.assertEqual(client.mail("ann@spfsoft.test"), (553, b"SPF check refused(softfail)"))
            # No DNS server answers for one of the names the record asks: try again later.
            code, reply = client.mail("ann@spfdefer.test")
            self.assertEqual(code, 451, reply)
            self.assertIn(b"SPF check deferred(fail)", reply)
            self.assertEqual(client.sendmail("ann@spfpass.test", ["alice@example.test"],
                                             message("ann@spfpass.test", "alice@example.test", "spf-pass")), {})
        data = self.inbox_with(b"<spf-pass@test>")
        self.assertIn(b"\r\nReceived-SPF: pass(127.0.0.1: domain of ann@spfpass.test designates 127.0.1.5 "
                      b"as permitted sender)\r\n\tclient-ip=127.0.1.5; envelope-from=<ann@spfpass.test>; "
                      b"helo=c5.test;\r\n", data)

    def test_sender_domain_without_mail_exchanger_or_address(self):
        with self.client("127.0.1.8", "c8.test") as client:
            self.assertEqual(client.mail("ann@nowhere.test"),
                             (554, b"refused 'mail from' because return MX does not exist"))
            # A domain with only an address is no refusal, one with an exchanger neither.
            self.assertEqual(client.mail("ann@noaddress.test")[0], 250)
            client.rset()
            self.assertEqual(client.sendmail("ann@hasmx.test", ["alice@example.test"],
                                             message("ann@hasmx.test", "alice@example.test", "has-mx")), {})
        data = self.inbox_with(b"<has-mx@test>")
        self.assertIn(b"\r\nReceived-SPF: none(127.0.0.1: domain of ann@hasmx.test designates", data)

    def test_helo_names(self):
        # The name must resolve to the client's address (all four octets).
        with self.client("127.0.1.8", "elsewhere.test") as client:
            self.assertEqual(client.mail("ann@hasmx.test"),
                             (554, b"refused 'helo'/'ehlo' because hostname(elsewhere.test) "
                                   b"is not match with your ip(127.0.1.8)"))
        with self.client("127.0.1.5", "c8.test") as client:
            self.assertEqual(client.mail("ann@hasmx.test")[0], 554)
        # Six dashes, dots and underscores: refused even though the name resolves.
        with self.client("127.0.1.8", "a-b-c-d.e.f.test") as client:
            self.assertEqual(client.mail("ann@hasmx.test")[0], 554)
        with self.client("127.0.1.8", "bad.helo.test") as client:
            self.assertEqual(client.mail("ann@hasmx.test"),
                             (553, b"RFC821 syntax error, invalid helo/ehlo hostname"))
        # An empty name is refused.
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60, source_address=("127.0.1.8", 0)) as client:
            self.assertEqual(client.docmd("EHLO"), (553, b"RFC821 syntax error, helo/ehlo hostname is empty"))

    def test_blacklisted_client_is_refused_with_a_clean_explanation(self):
        with self.client("127.0.1.6", "c6.test") as client:
            code, reply = client.mail("ann@spfpass.test")
        self.assertEqual(code, 553)
        self.assertTrue(reply.startswith(b"sorry, your dorvex is listed in bl.test(Please see: seeX-Injected: 1x"),
                        reply)
        # The list's text is cut short; no line break of it reaches the client.
        self.assertLess(len(reply), 300)
        self.assertNotIn(b"\r", reply)

    def test_whitelisted_client_skips_the_sender_checks(self):
        with self.client("127.0.1.9", "anything.test") as client:
            self.assertEqual(client.sendmail("ann@spffail.test", ["alice@example.test"],
                                             message("ann@spffail.test", "alice@example.test", "white")), {})
        self.inbox_with(b"<white@test>")

    def test_trap_mailbox_holds_the_client_address(self):
        with self.client("127.0.1.7", "c7.test") as client:
            client.docmd("MAIL FROM:<>")
            self.assertEqual(client.rcpt("trap@example.test"), (553, b"invalid rcpt to"))
        # The next connection from that address is turned away before the greeting.
        with socket.create_connection(("127.0.0.1", self.port), timeout=60,
                                      source_address=("127.0.1.7", 0)) as raw:
            self.assertEqual(raw.recv(100), b"")
        # Other clients are not held.
        with self.client("127.0.1.5", "c5.test") as client:
            self.assertEqual(client.noop()[0], 250)

    def test_envelope_must_match_the_header(self):
        received = "Received: from x by y\r\n\tfor <alice@example.test>; Sun, 1 Jan 2023 00:00:00 +0000\r\n"
        cases = [
            (message("someone@spfpass.test", "alice@example.test", "from-mismatch"),
             (553, b"MAIL FROM not matches the address of FROM field in message header")),
            (message("ann@spfpass.test", "bob@example.test", "to-mismatch"),
             (553, b"RCPT TO not matches the address of TO/CC/Deliver-To/Received field in message header")),
            # A recipient named only in a Received "for" clause is in the header.
            (received + message("ann@spfpass.test", "list@example.test", "received-for"), 250),
        ]
        for text, expected in cases:
            with self.subTest(text=text[:60]), self.client("127.0.1.5", "c5.test") as client:
                client.mail("ann@spfpass.test")
                client.rcpt("alice@example.test")
                reply = client.data(text)
                self.assertEqual(reply[0] if expected == 250 else reply, expected)
        self.inbox_with(b"<received-for@test>")


def wait_for_dns(port, name, process, timeout=30):
    """Waits until the server answers an A query for name."""
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    query = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00" + labels + b"\x00\x01\x00\x01"
    deadline = time.time() + timeout
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        while time.time() < deadline:
            if process.poll() is not None:
                raise RuntimeError("dnsmasq ended: %r" % process.stderr.read())
            s.sendto(query, ("127.0.0.1", port))
            try:
                if s.recv(512)[:2] == b"\x12\x34":
                    return
            except socket.timeout:
                pass
    raise TimeoutError("dnsmasq did not answer")


if __name__ == "__main__":
    unittest.main()
