"""SMTP intake against the real server: python's smtplib and swaks as clients,
messages followed into the mailbox folder."""
import glob
import os
import re
import smtplib
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, queued  # noqa: E402

# Every way a lone CR or LF could pose as the end of the data.
SMUGGLING = (b"\n.\n", b"\r.\n", b"\n.\r\n", b"\r\n.\n", b"\n.\r", b"\r.\r\n", b"\r\n.\r", b"\r.\r")

MAX_SIZE = 20000
# Not a 127.0.0.x address: such clients are no relay clients.
OUTSIDE = "127.0.1.1"


class SmtpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.port, cls.tls_port = free_port(), free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.port, "smtpssl": cls.tls_port})
        cls.folder.merge("system.cfg", (
            "<database>\n<smtpoption>\n<option>\n<maxmessagesize>%d</maxmessagesize>\n"
            "<maxmessagesizeincoming>%d</maxmessagesizeincoming>\n<maxmessagesizeoutcoming>%d"
            "</maxmessagesizeoutcoming>\n<sslstart>1</sslstart>\n<checkrcptto>1</checkrcptto>\n"
            "<mailfromempty>1</mailfromempty>\n</option>\n</smtpoption>\n</database>\n") % ((MAX_SIZE,) * 3))
        cls.folder.set_tables("domain.cfg", (
            "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n</item>\n"
            "</domain>\n<domainalias/>\n</database>\n"))
        # Both passwords are "secret".
        cls.folder.set_tables("userauth.cfg", (
            "<database>\n<user>\n"
            "<item>\n<name>alice</name>\n<domain></domain>\n"
            "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n"
            "<item>\n<name>bob</name>\n<domain></domain>\n"
            "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n"
            "</user>\n<useralias/>\n</database>\n"))
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        for sub in ("msg", "header", "status", "todo", "temp", "bounce", "vexo"):
            os.makedirs(os.path.join(cls.folder.path, "queue", sub), exist_ok=True)
        cls.folder.start()
        cls.folder.wait_for_port(cls.port)
        cls.folder.wait_for_port(cls.tls_port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def inbox(self, user):
        return sorted(glob.glob(os.path.join(self.folder.path, "store", user, "INBOX", "*")))

    def wait_for_mail(self, user, subject, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for path in self.inbox(user):
                with open(path, "rb") as f:
                    data = f.read()
                if ("Subject: " + subject + "\r\n").encode() in data:
                    return data
            time.sleep(0.05)
        self.fail("no message %r for %s" % (subject, user))

    def swaks(self, *args):
        return subprocess.run(["swaks", "--server", "127.0.0.1", "--helo", "client.test",
                               "--from", "sender@remote.test", *args],
                              capture_output=True, text=True, timeout=60)

    def test_delivery_keeps_dot_lines_and_adds_the_trace_line(self):
        body = "Subject: dots\r\n\r\nfirst\r\n.\r\n..\r\n.x\r\nlast\r\n"
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            client.sendmail("sender@remote.test", ["alice@example.test"], body)
        data = self.wait_for_mail("alice", "dots")
        # Stored in wire form: the lines "." and ".." stay dot-stuffed.
        self.assertIn(b"\r\n\r\nfirst\r\n..\r\n...\r\n..x\r\nlast\r\n.\r\n", data)
        self.assertTrue(data.endswith(b"last\r\n.\r\n"))
        self.assertIn(b"Received: from client.test ([127.0.0.1])\r\n\t(envelope-sender <sender@remote.test>)\r\n"
                      b"\tby 127.0.0.1 with ESMTP\r\n\tfor <alice@example.test>; ", data)

    def test_refusals_unknown_recipient_and_size_limit(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            self.assertIn(b"SIZE %d" % MAX_SIZE, client.ehlo_resp)
            client.mail("sender@remote.test")
            self.assertEqual(client.rcpt("nobody@example.test"), (553, b"mailbox not found"))
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            big = "Subject: big\r\n\r\n" + ("x" * 70 + "\r\n") * 400
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                # Without the SIZE parameter, so the limit is met during DATA.
                client.mail("sender@remote.test")
                client.rcpt("alice@example.test")
                code, reply = client.data(big)
                raise smtplib.SMTPDataError(code, reply)
            self.assertEqual(caught.exception.smtp_code, 552)
            self.assertIn(b"exceeds databytes limit(%d)" % MAX_SIZE, caught.exception.smtp_error)

    def test_starttls_and_the_tls_port(self):
        for args in (["--port", str(self.port), "--tls"], ["--port", str(self.tls_port), "--tlsc"]):
            with self.subTest(args=args):
                subject = "tls %s" % args[-1]
                result = self.swaks("--to", "alice@example.test", "--header", "Subject: " + subject, *args)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.wait_for_mail("alice", subject)
        # After STARTTLS the client starts again: MAIL before EHLO is refused.
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            client.mail("sender@remote.test")
            client.starttls(context=context)
            self.assertEqual(client.docmd("MAIL FROM:<sender@remote.test>")[0], 503)
            client.ehlo("client.test")
            self.assertNotIn(b"STARTTLS", client.ehlo_resp)
            self.assertEqual(client.docmd("STARTTLS")[0], 503)

    def test_relaying_needs_authentication(self):
        with smtplib.SMTP("127.0.0.1", self.port, source_address=(OUTSIDE, 0)) as client:
            client.ehlo("client.test")
            client.mail("sender@remote.test")
            code, _ = client.rcpt("someone@elsewhere.test")
            self.assertEqual(code, 553)
        for mechanism in ("LOGIN", "PLAIN"):
            with self.subTest(mechanism=mechanism):
                with smtplib.SMTP("127.0.0.1", self.port, source_address=(OUTSIDE, 0)) as client:
                    client.ehlo("client.test")
                    client.user, client.password = "alice", "secret"
                    # LOGIN answers the prompts; PLAIN sends its initial response.
                    code, _ = client.auth(mechanism, getattr(client, "auth_" + mechanism.lower()),
                                          initial_response_ok=mechanism == "PLAIN")
                    self.assertEqual(code, 235)
                    client.sendmail("alice@example.test", ["someone@elsewhere.test"],
                                    "Subject: relay %s\r\n\r\nhello\r\n" % mechanism)
        # Remote mail stays in the queue.
        statuses = glob.glob(os.path.join(self.folder.path, "queue", "status", "*"))
        queued = 0
        for path in statuses:
            # Skip the temporary files of a status update in progress.
            if not re.fullmatch(r"\d+\.\d+\.\d+,S=\d+", os.path.basename(path)):
                continue
            with open(path, errors="replace") as f:
                queued += "someone@elsewhere.test" in f.read()
        self.assertEqual(queued, 2)
        # A failed login is answered and the session goes on (RFC 5321 4.1.1.10).
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            client.user, client.password = "alice", "wrong"
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                client.auth("PLAIN", client.auth_plain)
            self.assertEqual(client.noop()[0], 250)

    def test_pipelining_client(self):
        result = self.swaks("--port", str(self.port), "--pipeline", "--to", "alice@example.test,bob@example.test",
                            "--header", "Subject: pipelined")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.wait_for_mail("alice", "pipelined")
        self.wait_for_mail("bob", "pipelined")

    def test_bare_line_feed_is_refused(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            client.mail("sender@remote.test")
            client.rcpt("alice@example.test")
            self.assertEqual(client.docmd("DATA")[0], 354)
            client.send(b"Subject: smuggle\r\n\r\nhello\n.\nMAIL FROM:<x@y>\r\n.\r\n")
            code, _ = client.getreply()
            self.assertEqual(code, 451)
            # Nothing after it is run: the server ends the session, saying so.
            self.assertEqual(client.getreply()[0], 421)
        time.sleep(0.5)
        for path in self.inbox("alice"):
            with open(path, "rb") as f:
                self.assertNotIn(b"Subject: smuggle", f.read())

    def queued(self):
        return set(queued(self.folder))

    def wait_for_queued_messages_to_leave(self, before, timeout=60):
        """Waits until the queue holds none of the messages that came after before."""
        deadline = time.time() + timeout
        while self.queued() - before:
            if time.time() > deadline:
                self.fail("queue still holds %r" % (self.queued() - before))
            time.sleep(0.05)

    def messages_with(self, user, needle):
        found = []
        for path in self.inbox(user):
            with open(path, "rb") as f:
                data = f.read()
            if needle in data:
                found.append(data)
        return found

    def test_smuggled_end_of_data_is_refused_in_every_form(self):
        before = self.queued()
        for number, variant in enumerate(SMUGGLING):
            with self.subTest(variant=variant):
                with smtplib.SMTP("127.0.0.1", self.port) as client:
                    client.ehlo("client.test")
                    client.mail("sender@remote.test")
                    client.rcpt("alice@example.test")
                    self.assertEqual(client.docmd("DATA")[0], 354)
                    client.send(b"Subject: cover %d\r\n\r\nhello" % number + variant +
                                b"MAIL FROM:<x@remote.test>\r\nRCPT TO:<bob@example.test>\r\nDATA\r\n"
                                b"Subject: smuggled %d\r\n\r\nevil\r\n.\r\n" % number)
                    # The first answer is for the real end only, and it is a refusal;
                    # then the server ends the session.
                    code, _ = client.getreply()
                    self.assertEqual(code, 451)
                    self.assertEqual(client.getreply()[0], 421)
        self.wait_for_queued_messages_to_leave(before)
        for user in ("alice", "bob"):
            self.assertEqual(self.messages_with(user, b"Subject: smuggled"), [])
            self.assertEqual(self.messages_with(user, b"Subject: cover"), [])

    def test_bare_cr_and_nul_in_commands_are_refused(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            for line in (b"MAIL FROM:<a\rb@remote.test>", b"MAIL FROM:<ab@remote.test>\x00",
                         b"HELO x\ry"):
                client.send(line + b"\r\n")
                self.assertEqual(client.getreply()[0], 501, line)
            # The session goes on and the envelope holds nothing of them.
            self.assertEqual(client.mail("clean@remote.test")[0], 250)
            client.send(b"RCPT TO:<alice@example.test\x00bob@example.test>\r\n")
            self.assertEqual(client.getreply()[0], 501)
            self.assertEqual(client.rcpt("alice@example.test")[0], 250)
            self.assertEqual(client.data(b"Subject: clean envelope\r\n\r\nx\r\n")[0], 250)
        data = self.wait_for_mail("alice", "clean envelope")
        self.assertIn(b"(envelope-sender <clean@remote.test>)", data)

    def test_control_bytes_in_addresses_are_refused(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            for byte in (b"\x0b", b"\x01", b"\t", b"\x1b", b"\x7f"):
                for line in (b"MAIL FROM:<evil" + byte + b"x@remote.test>",
                             b"MAIL FROM:<evil@remote.test" + byte + b">", b"MAIL FROM: evil" + byte + b"@remote.test"):
                    client.send(line + b"\r\n")
                    self.assertEqual(client.getreply()[0], 501, line)
            self.assertEqual(client.mail("vt@remote.test")[0], 250)
            for line in (b"RCPT TO:<alice\x0b@example.test>", b"RCPT TO:<alice@example.test\x01>"):
                client.send(line + b"\r\n")
                self.assertEqual(client.getreply()[0], 501, line)
            self.assertEqual(client.rcpt("alice@example.test")[0], 250)
            self.assertEqual(client.data(b"Subject: no control bytes\r\n\r\nx\r\n")[0], 250)
        data = self.wait_for_mail("alice", "no control bytes")
        header = data.split(b"\r\n\r\n", 1)[0]
        self.assertIn(b"vt@remote.test", header)
        self.assertFalse(re.search(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", header), header)

    def test_delivered_mail_is_readable_by_the_server_user_only(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            self.assertEqual(client.sendmail("sender@remote.test", ["bob@example.test"],
                                             "Subject: private mail\r\n\r\nfor bob only\r\n"), {})
        self.wait_for_mail("bob", "private mail")
        store = os.path.join(self.folder.path, "store")
        paths = [os.path.join(store, "bob"), os.path.join(store, "bob", "INBOX")] + self.inbox("bob")
        for path in paths:
            mode = os.stat(path).st_mode & 0o777
            self.assertEqual(mode & 0o077, 0, "%s is %o" % (path, mode))

    def test_a_recipient_given_twice_gets_one_copy(self):
        before = self.queued()
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.ehlo("client.test")
            refused = client.sendmail("sender@remote.test",
                                      ["alice@example.test", "ALICE@example.test", "Alice@Example.Test",
                                       "bob@example.test"],
                                      "Subject: twice\r\n\r\nonce please\r\n")
            self.assertEqual(refused, {})
        self.wait_for_queued_messages_to_leave(before)
        self.assertEqual(len(self.messages_with("alice", b"Subject: twice\r\n")), 1)
        self.assertEqual(len(self.messages_with("bob", b"Subject: twice\r\n")), 1)

    def test_postmaster_auth_rules_and_declared_size(self):
        # From an outside address, where relay and recipient checks apply.
        with smtplib.SMTP("127.0.0.1", self.port, source_address=(OUTSIDE, 0)) as client:
            client.ehlo("client.test")
            self.assertEqual(client.mail("sender@remote.test")[0], 250)
            self.assertEqual(client.rcpt("<Postmaster>")[0], 250)
            # No AUTH in the middle of a transaction.
            self.assertEqual(client.docmd("AUTH", "PLAIN AGFsaWNlAHNlY3JldA==")[0], 503)
            self.assertEqual(client.rset()[0], 250)
            # "*" cancels an exchange, and the session goes on.
            self.assertEqual(client.docmd("AUTH", "LOGIN")[0], 334)
            self.assertEqual(client.docmd("*")[0], 501)
            self.assertEqual(client.noop()[0], 250)
            # A message declared too big is refused at once.
            code, reply = client.docmd("MAIL FROM:<sender@remote.test> SIZE=%d" % (MAX_SIZE * 10))
            self.assertEqual(code, 552, reply)
            self.assertEqual(client.docmd("MAIL FROM:<sender@remote.test> SIZE=%d" % (MAX_SIZE // 2))[0], 250)

    def test_a_message_with_too_many_received_fields_is_refused(self):
        # The installed maxhops is 20: 19 Received fields pass, 20 are refused.
        for hops, expected in ((19, 250), (20, 554)):
            with self.subTest(hops=hops):
                header = "".join("Received: from hop%d.test by x\r\n" % n for n in range(hops))
                with smtplib.SMTP("127.0.0.1", self.port) as client:
                    client.ehlo("client.test")
                    client.mail("sender@remote.test")
                    client.rcpt("alice@example.test")
                    code, _ = client.data(header + "Subject: hops %d\r\n\r\nx\r\n" % hops)
                    self.assertEqual(code, expected)


if __name__ == "__main__":
    unittest.main()
