"""Users read their mail by IMAP with real clients (python imaplib, curl,
mbsync) against the real Dorvex."""
import imaplib
import os
import poplib
import re
import smtplib
import socket
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import Mbsync, ProgramFolder, free_port, write_mail_domain  # noqa: E402

PLAIN = (b"From: Joe <joe@remote.test>\r\nTo: alice@example.test\r\nSubject: first\r\n"
         b"Date: Tue, 5 Nov 2002 10:00:00 +0800\r\nMessage-ID: <m1@remote.test>\r\n\r\n"
         b"line one\r\n..dotted line\r\n.\r\n")
MIXED = (b"From: b@remote.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
         b"Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
         b"--xx\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n"
         b"--xx\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
         b"Content-Disposition: attachment; filename=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         b"AAEC\r\n--xx--\r\n.\r\n")


def client_text(wire):
    """What a client is served of a stored wire-form message."""
    body = wire[:-3]
    return b"\r\n".join(l[1:] if l.startswith(b".") else l for l in body.split(b"\r\n"))


class ImapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "smtp", "pop3", "imap4", "imap4ssl")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, ["alice", "bob", "carol", "dave", "erin", "frank"])
        cls.folder.set_tables("pubmbox.cfg", "<database>\n<pubmailbox>\n<item>\n<name>News</name>\n"
                              "<readlist>@example.test</readlist>\n<allowlist>frank@example.test</allowlist>\n"
                              "</item>\n</pubmailbox>\n</database>\n")
        cls.folder.start()
        for name in ("smtp", "pop3", "imap4", "imap4ssl"):
            cls.folder.wait_for_port(cls.ports[name])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def store(self, user, name, wire):
        with open(os.path.join(self.folder.inbox(user), name), "wb") as f:
            f.write(wire)

    def login(self, user):
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=30)
        m.login(user, "secret")
        return m

    def test_read_mail_with_imaplib(self):
        self.store("alice", "1700000000.1.1,S=%d" % len(PLAIN), PLAIN)
        self.store("alice", "1700000001.1.1,S=%d" % len(MIXED), MIXED)
        m = self.login("alice")
        typ, data = m.select("INBOX")
        self.assertEqual((typ, data), ("OK", [b"2"]))
        validity = int(m.untagged_responses["UIDVALIDITY"][0])
        self.assertGreater(validity, 0)
        self.assertEqual(m.untagged_responses["UIDNEXT"], [b"3"])
        self.assertEqual(m.untagged_responses["UNSEEN"], [b"1"])

        typ, data = m.uid("FETCH", "1:*", "(FLAGS RFC822.SIZE INTERNALDATE)")
        self.assertEqual(typ, "OK")
        first = data[0].decode()
        self.assertIn("UID 1 ", first)
        self.assertIn("FLAGS (\\Recent)", first)
        self.assertIn("RFC822.SIZE %d" % len(client_text(PLAIN)), first)
        self.assertIn('INTERNALDATE "', first)
        date = re.search(r'INTERNALDATE "([^"]+)"', first).group(1)
        self.assertEqual(imaplib.Internaldate2tuple(('INTERNALDATE "%s"' % date).encode())[:6],
                         time.localtime(1700000000)[:6])

        typ, data = m.uid("FETCH", "1", "(BODY.PEEK[])")
        self.assertEqual(data[0][1], client_text(PLAIN))
        typ, data = m.uid("FETCH", "1", "(BODY.PEEK[]<5.10>)")
        self.assertEqual(data[0][1], client_text(PLAIN)[5:15])
        self.assertIn(b"BODY[]<5>", data[0][0])
        typ, data = m.uid("FETCH", "1", "(ENVELOPE)")
        self.assertIn(b'ENVELOPE ("Tue, 5 Nov 2002 10:00:00 +0800" "first" (("Joe" NIL "joe" "remote.test"))',
                      data[0])
        self.assertIn(b'"<m1@remote.test>")', data[0])
        typ, data = m.uid("FETCH", "2", "(BODYSTRUCTURE BODY.PEEK[2.MIME] BODY.PEEK[1])")
        flat = b"".join(p[0] + p[1] if isinstance(p, tuple) else p for p in data)
        self.assertIn(b'BODYSTRUCTURE (("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 0 NIL NIL NIL)'
                      b'("application" "octet-stream" ("name" "a.bin") NIL NIL "base64" 4 NIL '
                      b'("attachment" ("filename" "a.bin")) NIL) "mixed" ("boundary" "xx") NIL NIL)', flat)
        self.assertEqual(data[0][1], b"Content-Type: application/octet-stream; name=a.bin\r\n"
                                     b"Content-Disposition: attachment; filename=a.bin\r\n"
                                     b"Content-Transfer-Encoding: base64\r\n\r\n")
        self.assertEqual(data[1][1], b"hello")
        # Nothing read without PEEK yet: no \Seen.
        typ, data = m.fetch("1:2", "(FLAGS)")
        self.assertNotIn(b"\\Seen", b" ".join(data))
        typ, data = m.fetch("1", "(BODY[TEXT])")
        typ, data = m.fetch("1", "(FLAGS)")
        self.assertIn(b"\\Seen", data[0])

        os.makedirs(os.path.join(self.folder.path, "store", "alice", "Projects", "Plans"), exist_ok=True)
        typ, data = m.list()
        self.assertEqual(typ, "OK")
        # Own folders, each level with INBOX last, then the public folders alice may read.
        # INBOX's new messages went to this session when it selected it: not \Marked.
        self.assertEqual(data, [b'() "/" "Projects"', b'() "/" "INBOX"', b'() "/" "Projects/Plans"',
                                b'(\\Noinferiors) "/" "@News"'])
        self.assertEqual(m.list('""', "%")[1], [b'() "/" "Projects"', b'() "/" "INBOX"',
                                               b'(\\Noinferiors) "/" "@News"'])
        self.assertEqual(m.list("Projects", "*")[1], [b'() "/" "Projects/Plans"'])
        self.assertEqual(m.list('""', "*/plans")[1], [b'() "/" "Projects/Plans"'])
        typ, data = m.status("INBOX", "(UIDNEXT MESSAGES UNSEEN)")
        self.assertEqual(data, [b'"INBOX" (MESSAGES 2 UNSEEN 1 UIDNEXT 3)'])
        m.logout()

        # UIDs and UIDVALIDITY stay across sessions; the seen mark too.
        m = self.login("alice")
        m.select("INBOX", readonly=True)
        self.assertEqual(int(m.untagged_responses["UIDVALIDITY"][0]), validity)
        typ, data = m.uid("FETCH", "1:*", "(UID FLAGS)")
        self.assertEqual([re.search(rb"UID (\d+)", d).group(1) for d in data], [b"1", b"2"])
        self.assertIn(b"\\Seen", data[0])
        # EXAMINE is read-only: reading the text marks nothing.
        m.uid("FETCH", "2", "(BODY[])")
        typ, data = m.uid("FETCH", "2", "(FLAGS)")
        self.assertNotIn(b"\\Seen", data[0])
        m.logout()

    def test_deleted_messages_go_only_by_close_of_a_read_write_folder(self):
        inbox = self.folder.inbox("carol")
        wire = b"Subject: gone\r\n\r\nbye\r\n.\r\n"
        name = "1700000300.1.1,S=%d..D" % len(wire)  # marked deleted, no UID yet
        self.store("carol", name, wire)
        # EXAMINE is read-only: CLOSE removes nothing.
        m = self.login("carol")
        m.select("INBOX", readonly=True)
        self.assertEqual(m.close()[0], "OK")
        m.logout()
        self.assertEqual(os.listdir(inbox), [name.replace("..D", ".1.D") + ".W=22"])
        # A connection that drops with the folder selected removes nothing either.
        m = self.login("carol")
        m.select("INBOX")
        m.shutdown()
        m = self.login("carol")
        m.select("INBOX")
        typ, data = m.fetch("1", "(FLAGS)")
        self.assertIn(b"\\Deleted", data[0])
        self.assertEqual(m.close()[0], "OK")
        m.logout()
        self.assertEqual(os.listdir(inbox), [])

    def test_list_follows_every_change_of_the_folders_at_once(self):
        """LIST answers from what it learnt of each folder until the folder
        changes: every change shows in the next LIST, however soon."""
        inbox = self.folder.inbox("dave")
        lister, reader = self.login("dave"), self.login("dave")
        wire = b"Subject: new\r\n\r\nhi\r\n.\r\n"

        def listed():
            typ, data = lister.list('""', "*")
            self.assertEqual(typ, "OK")
            return [d for d in data if not d.endswith(b'"@News"')]

        for round in range(20):
            self.assertEqual(listed(), [b'() "/" "INBOX"'])
            self.store("dave", "1700000400.%d.1,S=%d" % (round, len(wire)), wire)
            self.assertEqual(listed(), [b'(\\Marked) "/" "INBOX"'])
            # The first session to select INBOX takes its new messages.
            reader.select("INBOX")
            reader.close()
            self.assertEqual(listed(), [b'() "/" "INBOX"'])
            os.mkdir(os.path.join(inbox, "Sub%d" % round))
            self.assertEqual(listed(), [b'() "/" "INBOX"', b'() "/" "INBOX/Sub%d"' % round])
            os.rmdir(os.path.join(inbox, "Sub%d" % round))
        # EXAMINE leaves new messages new.
        self.store("dave", "1700000500.1.1,S=%d" % len(wire), wire)
        reader.select("INBOX", readonly=True)
        self.assertEqual(listed(), [b'(\\Marked) "/" "INBOX"'])
        reader.select("INBOX")
        self.assertEqual(listed(), [b'() "/" "INBOX"'])
        lister.logout()
        reader.logout()

    def test_public_folder_follows_the_right_of_each_user(self):
        news = os.path.join(self.folder.path, "store", "@PubMBox", "News")
        os.makedirs(news, exist_ok=True)
        with open(os.path.join(news, "1700000400.1.1,S=%d" % len(PLAIN)), "wb") as f:
            f.write(PLAIN)
        m = self.login("bob")  # a reader
        self.assertIn(b'(\\Noinferiors) "/" "@News"', m.list()[1])
        self.assertEqual(m.select("@news")[0], "OK")
        m.fetch("1", "(BODY[])")
        self.assertNotIn(b"\\Seen", m.fetch("1", "(FLAGS)")[1][0])
        m.logout()
        self.assertEqual(len(os.listdir(news)), 1)
        self.assertFalse(os.listdir(news)[0].endswith(".S"))
        m = self.login("frank")  # full right: reading marks the message seen
        m.select("@News")
        m.fetch("1", "(BODY[])")
        self.assertIn(b"\\Seen", m.fetch("1", "(FLAGS)")[1][0])
        m.logout()

    def test_failed_login_closes_and_credentials_stay_out_of_the_log(self):
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=30)
        with self.assertRaises(imaplib.IMAP4.error):
            m.login("bob", "wrong-password-123")
        with self.assertRaises((OSError, imaplib.IMAP4.abort)):
            m.noop()
        m.shutdown()
        m = self.login("bob")
        m.logout()
        log = self.folder.read(os.path.join("logs", "imap.log"))
        self.assertNotIn("wrong-password-123", log)
        self.assertNotIn("secret", log)
        self.assertIn("bob not exist or password error", log)

    def test_literals_and_hostile_lines(self):
        with socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=30) as s:
            f = s.makefile("rwb")
            self.addCleanup(f.close)
            self.assertTrue(f.readline().startswith(b"* OK IMAP4 ready! "))
            # A literal whose bytes form a command line is only ever data.
            f.write(b"a1 LOGIN {5}\r\n")
            f.flush()
            self.assertTrue(f.readline().startswith(b"+ "))
            f.write(b"carol {19+}\r\nsecret\r\na2 LOGOUT\r\n\r\n")
            f.flush()
            self.assertEqual(f.readline(), b"a1 NO LOGIN failed\r\n")
        with socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=30) as s:
            f = s.makefile("rwb")
            self.addCleanup(f.close)
            f.readline()
            f.write(b"a1 LOGIN carol {6+}\r\nsecret\r\n")
            f.write(b"a2 SELECT \"../bob/INBOX\"\r\na3 SELECT INBOX/../../bob/INBOX\r\n")
            f.write(b"a4 LIST \"\" ../*\r\na5 FOO\r\n\r\n   \r\na6 FETCH 1 (FLAGS\r\n")
            f.flush()
            self.assertEqual(f.readline(), b"a1 OK LOGIN OK.\r\n")
            self.assertEqual(f.readline(), b"a2 NO You have not enough right to this mailbox.\r\n")
            self.assertEqual(f.readline(), b"a3 NO You have not enough right to this mailbox.\r\n")
            self.assertEqual(f.readline(), b"a4 NO You have not enough right to this mailbox.\r\n")
            self.assertEqual(f.readline(), b"a5 NO Error in IMAP command received by server unsupport.\r\n")
            # Empty lines are answered, untagged, as they carry no tag.
            self.assertEqual(f.readline(), b"* BAD Empty command line.\r\n")
            self.assertEqual(f.readline(), b"* BAD Empty command line.\r\n")
            self.assertEqual(f.readline(), b"a6 NO Error in IMAP command received by server.\r\n")

    def test_fifteenth_unknown_command_ends_the_connection(self):
        with socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=30) as s:
            f = s.makefile("rwb")
            self.addCleanup(f.close)
            f.readline()
            f.write(b"".join(b"u%d BOGUS\r\n" % i for i in range(15)))
            f.flush()
            for i in range(14):
                self.assertEqual(f.readline(), b"u%d NO Error in IMAP command received by server unsupport.\r\n" % i)
            self.assertEqual(f.readline(), b"* BYE  IMAP4 server shutting down\r\n")
            self.assertEqual(f.readline(), b"u14 OK LOGOUT completed\r\n")
            self.assertEqual(f.readline(), b"")

    def test_curl_reads_what_pop3_serves(self):
        self.store("dave", "1700000100.1.1,S=%d" % len(PLAIN), PLAIN)
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=30)
        pop.user("dave")
        pop.pass_("secret")
        pop_text = b"\r\n".join(pop.retr(1)[1]) + b"\r\n"
        pop.quit()
        result = subprocess.run(
            ["curl", "-sS", "--insecure", "--user", "dave:secret",
             "imaps://127.0.0.1:%d/INBOX;UID=1" % self.ports["imap4ssl"]],
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, pop_text)

    def test_starttls_then_login(self):
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=30)
        self.assertIn("STARTTLS", m.capabilities)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        m.starttls(ssl_context=context)
        self.assertNotIn("STARTTLS", m.capabilities)
        m.login("dave", "secret")
        self.assertEqual(m.select("INBOX")[0], "OK")
        m.logout()

    def test_idle_announces_a_delivered_message(self):
        with socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=30) as s:
            f = s.makefile("rwb")
            self.addCleanup(f.close)
            f.readline()
            f.write(b"a1 LOGIN erin secret\r\na2 SELECT INBOX\r\n")
            f.flush()
            while not f.readline().startswith(b"a2 OK"):
                pass
            f.write(b"a3 IDLE\r\n")
            f.flush()
            self.assertEqual(f.readline(), b"+ entering idle mode\r\n")
            with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as smtp:
                smtp.sendmail("x@remote.test", ["erin@example.test"], "Subject: idle\r\n\r\nnew\r\n")
            self.assertEqual(f.readline(), b"* 1 EXISTS\r\n")
            self.assertEqual(f.readline(), b"* 1 RECENT\r\n")
            f.write(b"DONE\r\n")
            f.flush()
            self.assertEqual(f.readline(), b"a3 OK IDLE completed.\r\n")

    def test_mbsync_syncs_twice_without_duplicates(self):
        for i in range(3):
            wire = b"Subject: sync %d\r\nMessage-ID: <s%d@x>\r\n\r\nbody %d\r\n.\r\n" % (i, i, i)
            self.store("bob", "17000002%02d.1.1,S=%d" % (i, len(wire)), wire)
        mbsync = Mbsync(self.folder.path, self.ports["imap4"], "bob",
                        "Far :remote:\nNear :local:\nPatterns INBOX\nSyncState *\nSync Pull\n")

        def sync_and_list():
            result = mbsync.run()
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            found = {}
            for sub in ("cur", "new"):
                d = os.path.join(mbsync.mail, "INBOX", sub)
                for n in os.listdir(d):
                    with open(os.path.join(d, n), "rb") as f:
                        found[n] = f.read()
            return found

        first = sync_and_list()
        # mbsync keeps LF line ends and adds its own X-TUID field.
        self.assertEqual(sorted(re.sub(rb"X-TUID: .*\n", b"", v) for v in first.values()),
                         [b"Subject: sync %d\nMessage-ID: <s%d@x>\n\nbody %d\n" % (i, i, i) for i in range(3)])
        # The second run finds nothing new: same files, nothing fetched again.
        self.assertEqual(sync_and_list(), first)

if __name__ == "__main__":
    unittest.main()
