"""Collection of mail from outside POP3 mailboxes end to end: the real Dorvex
with a 200 ms scheduler tick collects from outside POP3 servers of the test
(pop3fake.py, one per outside mailbox). Each run is started through the scheduler (a once item added
to scheduler.cfg under the file's lock) and awaited by its finish line.

System accounts (gateway.cfg) route messages to the local users their
headers name, who read them by POP3; kept copies are remembered in
syspop3.cfg and not fetched twice. User accounts (userinfo.dat) collect into
the user's INBOX within the quota bookkeeping. Faults: a RETR cut off in the
middle, an empty message, a UID ending in ".", a wrong password, an empty
delivery address, a TLS certificate that does not match the host."""
import glob
import json
import os
import poplib
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, item_markup, wait_for, write_mail_domain  # noqa: E402
from pop3fake import Pop3Fake  # noqa: E402


def message(to, subject, body="Hello.", extra=""):
    return ("From: sender@outside.test\r\nTo: %s\r\n%sSubject: %s\r\nMessage-ID: <%s@outside.test>\r\n\r\n%s\r\n"
            % (to, extra, subject, subject.replace(" ", "-"), body)).encode()


def make_certificates(folder):
    """A test CA and a server certificate it signed for wrong.test only."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Collect Test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=wrong.test")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:wrong.test\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


class Outside:
    """One outside mailbox on a POP3 server of its own: messages by UIDL id."""

    def __init__(self, root, user, password, messages, cert=None, key=None):
        self.folder = os.path.join(root, user)
        os.makedirs(os.path.join(self.folder, "mail"))
        for uid, text in messages:
            with open(os.path.join(self.folder, "mail", uid), "wb") as f:
                f.write(text)
        self.fake = Pop3Fake(self.folder, user, password, cert, key)
        self.port = self.fake.port

    def set_faults(self, faults):
        temp = os.path.join(self.folder, "faults.new")
        with open(temp, "w") as f:
            json.dump(faults, f)
        os.rename(temp, os.path.join(self.folder, "faults"))

    def commands(self, verb):
        try:
            with open(os.path.join(self.folder, "log"), "rb") as f:
                return [l for l in f.read().decode("latin-1").splitlines() if l.upper().startswith(verb)]
        except FileNotFoundError:
            return []

    def mail(self):
        return sorted(os.listdir(os.path.join(self.folder, "mail")))


class CollectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.certs = tempfile.mkdtemp(prefix="dorvex-certs-")
        cert, key = make_certificates(cls.certs)
        cls.folder.env["DORVEX_SCHEDULER_TICK_MS"] = "200"
        # The test CA is the only one trusted: the certificate chains, only its name is wrong.
        cls.folder.env["SSL_CERT_FILE"] = os.path.join(cls.certs, "ca.pem")
        cls.folder.env["SSL_CERT_DIR"] = cls.certs
        cls.pop3_port = free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "pop3": cls.pop3_port})
        write_mail_domain(cls.folder, ["ann", "bob"])
        for user in ("ann", "bob"):
            cls.folder.write("store/%s/mailsize.dat" % user, "0S 0C\r\n")
        cls.folder.set_tables("scheduler.cfg", "<database>\n<scheduler>\n</scheduler>\n</database>\n")
        cls.cert, cls.key = cert, key
        cls.outside = []
        cls.folder.start(output="dorvex.out")
        cls.folder.wait_for_port(cls.pop3_port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        for outside in cls.outside:
            outside.fake.stop()
        subprocess.run(["rm", "-rf", cls.certs])

    # --- helpers -------------------------------------------------------------

    def path(self, *names):
        return os.path.join(self.folder.path, *names)

    def start_outside(self, user, password, messages, tls=False):
        outside = Outside(self.certs, user, password, messages, *((self.cert, self.key) if tls else ()))
        self.outside.append(outside)
        return outside

    def write_pop3(self, name, *items):
        """The outside POP3 accounts of gateway.cfg or a userinfo.dat, written under the file's lock."""
        self.folder.write_locked(name, "<database>\n<pop3mail>\n%s</pop3mail>\n</database>\n" % "".join(items))

    def log(self):
        return self.folder.read("logs/system.log")

    def run_task(self, action, name):
        """Adds a once item to scheduler.cfg and waits for its run to finish."""
        item = item_markup(name=name, type=0, action=action, actiontime=int(time.time()) - 1, enable=1)
        self.folder.change_locked("scheduler.cfg", lambda text: text.replace("</scheduler>", item + "</scheduler>"))
        kind = "system pop3 mail" if action == 1 else "user's pop3"
        finish = "It is finish that receiving %s. scheduler: %s" % (kind, name)
        wait_for(lambda: finish in self.log(), "the run " + name, 120)
        log = self.log()
        start = "It is starting that receiving %s. scheduler: %s" % (kind, name)
        return log[log.index(start):log.index(finish)]

    def read_mailbox(self, user):
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=30)
        try:
            pop.user(user)
            pop.pass_("secret")
            return [b"\r\n".join(pop.retr(i + 1)[1]) for i in range(len(pop.list()[1]))]
        finally:
            pop.quit()

    def wait_for_mail(self, user, subject):
        return wait_for(lambda: [m for m in self.read_mailbox(user) if b"Subject: " + subject.encode() in m],
                        "%s in %s's mailbox" % (subject, user), 60)

    def usage(self, user):
        text = self.folder.read("store/%s/mailsize.dat" % user)
        return sum(int(line.split()[0]) for line in text.split("\r\n")[1:] if line.strip())

    def inbox_files(self, user):
        return [p for p in glob.glob(self.path("store", user, "INBOX", "*"))
                if not os.path.basename(p).startswith(".")]

    # --- system accounts ---------------------------------------------------

    def test_1_system_account_routes_by_header_and_remembers_kept_copies(self):
        carl = self.start_outside("carl", "secret", [
            ("u1", message("Ann <ann@example.test>", "for ann")),
            ("u2", message("bob@example.test", "for bob",
                           extra="Cc: someone@far.test\r\nDelivered-To: x@far.test\r\n"))])
        self.folder.write_locked("gateway.cfg", "<database>\n<pop3mail>\n%s</pop3mail>\n<etrn/>\n</database>\n"
                                 % item_markup(username="carl", password="secret", host="127.0.0.1", port=carl.port,
                                               enable=1, savecopy=1, deliverytype=1, errordeal=0))
        run = self.run_task(1, "sys-1")
        self.assertIn("Deliver message[MsgNO: 1, UIDL: u1] to <ann@example.test>", run)
        self.assertIn("Deliver message[MsgNO: 2, UIDL: u2] to <bob@example.test>", run)
        self.assertIn("Success. Host: 127.0.0.1, UserName: carl, Receive Num: 2", run)
        self.assertNotIn("far.test", run, "foreign header addresses are never recipients")

        ann = self.wait_for_mail("ann", "for ann")[0]
        self.assertIn(b"Hello.", ann)
        bob = self.wait_for_mail("bob", "for bob")[0]
        self.assertIn(b"Delivered-Resent-To: x@far.test", bob)
        stored = self.folder.read("syspop3.cfg")
        self.assertRegex(stored, r"<username>carl</username>")
        self.assertEqual(sorted(re.findall(r'<messageid time="\d+">([^<]*)</messageid>', stored)), ["u1", "u2"])

        run = self.run_task(1, "sys-2")
        self.assertIn("Success. Host: 127.0.0.1, UserName: carl, Receive Num: 0", run)
        self.assertEqual(len(carl.commands("RETR")), 2, "nothing fetched twice")
        self.assertEqual(carl.mail(), ["u1", "u2"], "kept copies stay on the server")
        self.assertEqual(len(self.read_mailbox("ann")), 1)

    def test_2_cut_off_empty_and_dotted_messages(self):
        dan = self.start_outside("dan", "secret", [
            ("a1.", message("ann@example.test", "dotted uid", body=".leading dot")),
            ("b2", b""),
            ("c3", message("ann@example.test", "cut once", body="z" * 70 + "\r\n" + ("z" * 70 + "\r\n") * 60))])
        dan.set_faults({"drop_retr": [3]})
        eve = self.start_outside("eve", "secret", [("e1", message("ann@example.test", "eve cut", body=("y" * 70 + "\r\n") * 60))])
        eve.set_faults({"drop_retr": [1]})
        before = len(self.read_mailbox("ann"))
        self.write_pop3(
            "gateway.cfg",
            item_markup(username="dan", password="secret", host="127.0.0.1", port=dan.port, enable=1,
                        savecopy=1, deliverytype=0, deliveryaddr="ann@example.test"),
            item_markup(username="eve", password="secret", host="127.0.0.1", port=eve.port, enable=1,
                        savecopy=0, deliverytype=0, deliveryaddr="ann@example.test"))
        run = self.run_task(1, "sys-3")
        self.assertIn("Deliver message[MsgNO: 1, UIDL: a1.] to <ann@example.test>", run)
        self.assertIn("Deliver message[MsgNO: 2, UIDL: b2] to <ann@example.test>", run)
        self.assertIn("Success. Host: 127.0.0.1, UserName: dan, Receive Num: 2", run)
        self.assertIn("Success. Host: 127.0.0.1, UserName: eve, Receive Num: 0", run)
        self.assertNotIn("UIDL: c3", run)
        self.assertEqual(eve.mail(), ["e1"], "a cut off message is not deleted")
        ids = re.findall(r'<messageid time="\d+">([^<]*)</messageid>', self.folder.read("syspop3.cfg"))
        self.assertIn("a1.", ids)
        self.assertNotIn("c3", ids, "a message not stored is not remembered")

        dan.set_faults({})
        eve.set_faults({})
        run = self.run_task(1, "sys-4")
        self.assertIn("Deliver message[MsgNO: 3, UIDL: c3] to <ann@example.test>", run)
        self.assertIn("Success. Host: 127.0.0.1, UserName: dan, Receive Num: 1", run)
        self.assertIn("Success. Host: 127.0.0.1, UserName: eve, Receive Num: 1", run)
        self.assertEqual(eve.mail(), [], "deleted once stored")
        self.assertEqual(dan.commands("RETR"), ["RETR 1", "RETR 2", "RETR 3", "RETR 3"])

        mails = wait_for(lambda: (lambda m: m if len(m) == before + 4 else None)(self.read_mailbox("ann")),
                         "four more messages", 60)
        dotted = [m for m in mails if b"Subject: dotted uid" in m][0]
        self.assertIn(b"\r\n.leading dot", dotted, "one dot after unstuffing")
        cut = [m for m in mails if b"Subject: cut once" in m]
        self.assertEqual(len(cut), 1)
        self.assertEqual(cut[0].count(b"z" * 70), 61)
        self.assertEqual(len([m for m in mails if b"Subject: eve cut" in m]), 1)

    def test_3_empty_delivery_address_leaves_the_mail_outside(self):
        fay = self.start_outside("fay", "secret", [("f1", message("ann@example.test", "for no one"))])
        self.write_pop3("gateway.cfg", item_markup(
            username="fay", password="secret", host="127.0.0.1", port=fay.port, enable=1,
            savecopy=0, deliverytype=0, deliveryaddr=""))
        run = self.run_task(1, "sys-5")
        self.assertIn("[SYSTEM POP3] Error: No delivery address is set, Host: 127.0.0.1, User: fay", run)
        self.assertEqual(fay.commands("PASS"), [])
        self.assertEqual(fay.mail(), ["f1"])

    def test_4_tls_certificate_must_match_unless_the_account_opts_out(self):
        ivy = self.start_outside("ivy", "secret", [("i1", message("ann@example.test", "over tls"))], tls=True)
        account = dict(username="ivy", password="secret", host="127.0.0.1", port=ivy.port, enable=1,
                       savecopy=0, deliverytype=0, deliveryaddr="ann@example.test", usessl=1)
        self.write_pop3("gateway.cfg", item_markup(**account))
        run = self.run_task(1, "sys-6")
        self.assertRegex(run, r"\[SYSTEM POP3\] Error: .*Host: 127\.0\.0\.1, Port: %d" % ivy.port)
        # Why the certificate was refused, and which one.
        self.assertRegex(run, r"certificate check failed: IP address mismatch, subject /CN=wrong\.test, "
                              r"issuer /CN=Collect Test CA, valid until ")
        self.assertEqual(ivy.commands("USER"), [], "nothing sent to an unverified server")
        self.assertEqual(ivy.mail(), ["i1"])

        self.write_pop3("gateway.cfg", item_markup(sslnoverify=1, **account))
        run = self.run_task(1, "sys-7")
        self.assertIn("Success. Host: 127.0.0.1, UserName: ivy, Receive Num: 1", run)
        self.wait_for_mail("ann", "over tls")

    def test_7_count_limit_never_forgets_ids_still_listed(self):
        kim = self.start_outside("kim", "secret", [("m%d" % n, message("bob@example.test", "kim %d" % n))
                                                  for n in (1, 2, 3)])
        account = dict(username="kim", password="secret", host="127.0.0.1", port=kim.port, enable=1,
                       savecopy=1, deliverytype=0, deliveryaddr="bob@example.test")
        self.write_pop3("gateway.cfg", item_markup(**account))
        self.assertIn("UserName: kim, Receive Num: 3", self.run_task(1, "sys-8"))
        # A new message listed first, and a limit that stops the walk right after it.
        with open(os.path.join(kim.folder, "mail", "a0"), "wb") as f:
            f.write(message("bob@example.test", "kim 0"))
        self.write_pop3("gateway.cfg", item_markup(maxmailtotal=1, **account))
        self.assertIn("UserName: kim, Receive Num: 1", self.run_task(1, "sys-9"))
        ids = re.findall(r'<messageid time="\d+">([^<]*)</messageid>', self.folder.read("syspop3.cfg"))
        self.assertTrue({"a0", "m1", "m2", "m3"} <= set(ids), ids)
        self.assertIn("UserName: kim, Receive Num: 0", self.run_task(1, "sys-10"))
        self.assertEqual(len(kim.commands("RETR")), 4, "no message fetched twice")

    def test_8_kept_copies_expire_after_savedays(self):
        lou = self.start_outside("lou", "secret", [("old", message("bob@example.test", "lou old")),
                                                  ("new", message("bob@example.test", "lou new"))])
        collected = int(time.time()) - 3 * 86400 - 60
        self.folder.change_locked("syspop3.cfg", lambda text: text.replace(
            "</pop3uidl>", "<item>\n<username>lou</username>\n<host>127.0.0.1</host>\n"
            "<messageid time=\"%d\">old</messageid>\n<messageid time=\"%d\">new</messageid>\n</item>\n</pop3uidl>"
            % (collected, int(time.time()))))
        self.write_pop3("gateway.cfg", item_markup(
            username="lou", password="secret", host="127.0.0.1", port=lou.port, enable=1, savecopy=1, savedays=3,
            deliverytype=0, deliveryaddr="bob@example.test"))
        self.assertIn("UserName: lou, Receive Num: 0", self.run_task(1, "sys-11"))
        self.assertEqual(lou.mail(), ["new"], "the copy older than three days is deleted outside")
        self.assertEqual(lou.commands("RETR"), [])

    # --- user accounts -----------------------------------------------------

    def test_5_user_account_collects_into_inbox_and_counts_usage(self):
        gil = self.start_outside("gil", "pw-gil", [("g1", message("gil@outside.test", "gil one")),
                                                  ("g2", message("gil@outside.test", "gil two"))])
        hid = self.start_outside("hid", "secret", [("h1", message("gil@outside.test", "never"))])
        self.write_pop3(
            "store/ann/userinfo.dat",
            item_markup(username="gil", password="{BASE64}cHctZ2ls", host="127.0.0.1", port=gil.port,
                        enable=1, savecopy=0, usessl=0, mailfolder="", lasterror=0),
            item_markup(username="hid", password="secret", host="127.0.0.1", port=hid.port,
                        enable=1, savecopy=0, usessl=0, mailfolder="..\\bob\\INBOX", lasterror=0))
        files, used = set(self.inbox_files("ann")), self.usage("ann")
        run = self.run_task(3, "usr-1")
        self.assertIn("Success. Host: 127.0.0.1, UserName: gil, Receive Num: 2", run)
        self.assertIn("Error: The mail folder does not exist, Host: 127.0.0.1, UserName: hid", run)
        self.assertEqual(hid.commands("USER"), [], "the folder is checked before connecting")
        self.assertEqual(gil.mail(), [])
        new = set(self.inbox_files("ann")) - files
        self.assertEqual(len(new), 2)
        # Stored in wire form, as fetched: the text and its terminating line.
        self.assertEqual(self.usage("ann") - used, sum(os.path.getsize(p) for p in new))
        self.assertEqual(sum(os.path.getsize(p) for p in new),
                         len(message("gil@outside.test", "gil one")) + len(message("gil@outside.test", "gil two"))
                         + 2 * len(".\r\n"))
        self.wait_for_mail("ann", "gil two")
        self.assertEqual(hid.mail(), ["h1"])
        self.assertFalse([m for m in self.read_mailbox("bob") if b"Subject: never" in m])

    def test_6_wrong_password_gives_one_notice_over_three_runs(self):
        hal = self.start_outside("hal", "right", [("h1", message("hal@outside.test", "locked"))])
        self.write_pop3("store/bob/userinfo.dat", item_markup(
            username="hal", password="wrong-pass-123", host="127.0.0.1", port=hal.port,
            enable=1, savecopy=1, usessl=0, mailfolder="INBOX", lasterror=0))
        for n in range(3):
            run = self.run_task(3, "usr-wrong-%d" % n)
            self.assertIn("[USER POP3] Error: Bad Password, Host: 127.0.0.1, UserName: hal", run)
        notices = [m for m in self.read_mailbox("bob") if b"Subject: Receive POP3 Error" in m]
        self.assertEqual(len(notices), 1)
        self.assertIn(b"Error Info: Bad Password, Host: 127.0.0.1, UserName: hal", notices[0])
        self.assertIn("<lasterror>1</lasterror>", self.folder.read("store/bob/userinfo.dat"))
        self.assertNotIn("wrong-pass-123", self.log())
        self.assertEqual(hal.mail(), ["h1"])


if __name__ == "__main__":
    unittest.main()
