"""Content checks of the queue end to end: system and user filter rules, the
virus scan with clamscan, the spam check with SpamAssassin, the attachment
filter and TNEF conversion, against the real server."""
import base64
import binascii
import hashlib
import io
import os
import smtplib
import struct
import sys
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for  # noqa: E402
from test_delivery import wait_for_empty_queue  # noqa: E402

SENDER = "sender@remote.test"
USERS = ("alice", "bob", "carol", "admin")
# Made here in two halves: the test file of anti-virus scanners.
EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
GTUBE = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"


def write_domain(folder, system_extra, users_extra=None, options=""):
    users_extra = users_extra or {}
    folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<bouncemailaddress>admin@example.test"
                 "</bouncemailaddress>\n<tnef2mime>1</tnef2mime>\n%s</option>\n</smtpoption>\n%s</database>\n"
                 % (options, system_extra))
    folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n"
                      "</item>\n</domain>\n<domainalias/>\n</database>\n")
    items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n%s"
                    "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n"
                    % (u, users_extra.get(u, "")) for u in USERS)
    folder.set_tables("userauth.cfg", "<database>\n<user>\n%s</user>\n<useralias/>\n</database>\n" % items)
    folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")


# Unscanned mail goes back to its sender after 20 seconds, tried every second.
SHORT_KEEP = "<queuekeeptime>20</queuekeeptime>\n<retryinterval>1</retryinterval>\n"


def returned(folder, sender, count):
    """Waits for count messages returned to sender unscanned and gives them."""
    return wait_for(lambda: (lambda m: m if len(m) == count else None)(
        [m for m in mailbox(folder, sender) if b"could not be checked for viruses" in m]),
        "%d messages returned" % count, 240)


def clamscan_setup(folder, extra, body=False):
    """The anti-virus section for clamscan with a signature file made here
    (virus databases cannot be fetched), with extra settings. The signature
    is the test file's hash, or with body its text anywhere in a file."""
    if body:
        name = "eicar.ndb"
        folder.write(name, "Test.EICAR.Body:0:*:%s\n" % EICAR.encode().hex())
    else:
        name = "eicar.hdb"
        folder.write(name, "%s:%d:Test.EICAR.Made\n" % (hashlib.md5(EICAR.encode()).hexdigest(), len(EICAR)))
    return ("<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>60</waittimeout>\n"
            "<exepath>/usr/bin/clamscan</exepath>\n<commandline>--no-summary -r -d %s %%TEMPDIR%%</commandline>\n"
            "<found>FOUND</found>\n%s</antivirussetup>\n" % (os.path.join(folder.path, name), extra))


def start(folder):
    port = free_port()
    folder.write_service_cfg({"admin": free_port(), "smtp": port})
    # The checker's own files stay inside the program folder.
    folder.env["HOME"] = folder.path
    folder.start(output="server.out")
    folder.wait_for_port(port)
    return port


def send(port, recipients, message, sender=SENDER):
    with smtplib.SMTP("127.0.0.1", port, timeout=120) as client:
        client.ehlo("client.test")
        if isinstance(message, str):
            message = message.encode()
        return client.sendmail(sender, recipients, message)


def mailbox(folder, user, sub="INBOX", head=-1):
    """Each message of a user's folder, or its first head bytes."""
    path = os.path.join(folder.path, "store", user, sub)
    try:
        names = sorted(n for n in os.listdir(path) if not n.startswith("."))
    except FileNotFoundError:
        return []
    out = []
    for n in names:
        with open(os.path.join(path, n), "rb") as f:
            out.append(f.read(head))
    return out


def multipart(subject, parts, extra_header=""):
    """parts: (content type with parameters, bytes) pairs, sent in base64."""
    body = "".join("--b\r\nContent-Type: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n"
                   % (ctype, base64.encodebytes(data).decode().replace("\n", "\r\n")) for ctype, data in parts)
    return ("Subject: %s\r\n%sMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "%s--b--\r\n" % (subject, extra_header, body))


def tnef_stream(files):
    def attribute(level, ident, data):
        return struct.pack("<BII", level, ident, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)
    out = struct.pack("<IH", 0x223E9F78, 1)
    out += attribute(1, 0x00089006, b"\x01\x00\x00\x00")  # a message attribute, skipped
    for title, data in files:
        out += attribute(2, 0x0006800F, data)
        out += attribute(2, 0x00018010, title.encode() + b"\0")
    return out


def filter_item(name, field, ftype, content, action, deliver_to=""):
    return ("<item><filtername>%s</filtername><filterfield>%s</filterfield><filtertype>%s</filtertype>"
            "<filtercontent>%s</filtercontent><action>%d</action><deliverto>%d</deliverto>"
            "<delivertoaddr>%s</delivertoaddr><continue>1</continue><enable>1</enable></item>\n"
            % (name, field, ftype, content, action, 1 if deliver_to else 0, deliver_to))


class ContentChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        av = clamscan_setup(folder, "<extractattach>1</extractattach>\n<antivirusnotify>1</antivirusnotify>\n"
                            "<notifysender>0</notifysender>\n<notifypostmaster>1</notifypostmaster>\n"
                            "<attachfilter>1</attachfilter>\n<filterattachnotify>1</filterattachnotify>\n")
        write_domain(folder, av, {"alice": "<spamassassin>1</spamassassin>\n"})
        folder.set_tables("filter.cfg", "<database>\n<filter>\n"
                          + filter_item("drop", "Subject", "contain", "please discard", 0)
                          + filter_item("back", "Subject", "contain", "please bounce", 1)
                          + filter_item("copy", "Subject", "contain", "please copy", 2, "carol@example.test")
                          + "</filter>\n</database>\n")
        folder.set_tables("antivirus.cfg", "<database>\n<attachfilefilter>\n<item><enable>1</enable>"
                          "<filtertype>0</filtertype><pattern>*.exe</pattern><description>programs</description>"
                          "</item>\n</attachfilefilter>\n</database>\n")
        os.makedirs(os.path.join(folder.path, "store", "bob"), exist_ok=True)
        folder.write("store/bob/userinfo.dat", "<database>\n<filter>\n<item><filtername>news</filtername>"
                     "<filterfield>Subject</filterfield><filtertype>containnocase</filtertype>"
                     "<filtercontent>{BASE64}%s</filtercontent><enable>1</enable><action>2</action>"
                     "<mailfolder>Trash</mailfolder><continue>1</continue></item>\n</filter>\n</database>\n"
                     % base64.b64encode(b"NEWSLETTER").decode())
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def queue_log(self):
        return self.folder.read("logs/queue.log")

    def test_system_filters_discard_bounce_and_copy(self):
        send(self.port, ["bob@example.test"], "Subject: please discard\r\n\r\nx\r\n")
        send(self.port, ["bob@example.test"], "Subject: please bounce\r\n\r\nx\r\n", sender="alice@example.test")
        send(self.port, ["bob@example.test"], "Subject: please copy\r\nMessage-ID: <copy@test>\r\n\r\nx\r\n")
        wait_for_empty_queue(self.folder, timeout=240)
        bob = b"".join(mailbox(self.folder, "bob"))
        self.assertNotIn(b"please discard", bob)
        self.assertNotIn(b"Subject: please bounce", bob)
        self.assertIn(b"<copy@test>", bob)
        self.assertTrue(any(b"<copy@test>" in m for m in mailbox(self.folder, "carol")))
        warnings = [m for m in mailbox(self.folder, "alice") if b"filter rule(level: system, name: back)" in m]
        self.assertEqual(len(warnings), 1)
        log = self.queue_log()
        for line in ("delivery failure: discards it.", "delivery failure: bounces it.",
                     "deliver the message to carol@example.test."):
            self.assertIn(line, log)

    def test_user_filter_files_into_a_folder(self):
        send(self.port, ["bob@example.test"], "Subject: Weekly Newsletter\r\nMessage-ID: <news@test>\r\n\r\nx\r\n")
        wait_for_empty_queue(self.folder, timeout=240)
        self.assertTrue(any(b"<news@test>" in m for m in mailbox(self.folder, "bob", "Trash")))
        self.assertFalse(any(b"<news@test>" in m for m in mailbox(self.folder, "bob")))

    def test_eicar_is_stopped_by_clamscan_with_a_warning(self):
        message = multipart("virus inside", [("text/plain", b"hello"),
                                             ("application/octet-stream; name=\"eicar.com\"", EICAR.encode())])
        send(self.port, ["carol@example.test"], message)
        # In a zip archive too.
        import io
        import zipfile
        packed = io.BytesIO()
        with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("inner/eicar.com", EICAR)
        send(self.port, ["carol@example.test"],
             multipart("zipped virus", [("application/zip; name=\"files.zip\"", packed.getvalue())]))
        send(self.port, ["carol@example.test"],
             multipart("clean mail", [("application/octet-stream; name=\"ok.bin\"", b"harmless")]))
        wait_for_empty_queue(self.folder, timeout=240)
        carol = b"".join(mailbox(self.folder, "carol"))
        self.assertNotIn(b"virus inside", carol)
        self.assertNotIn(b"zipped virus", carol)
        self.assertIn(b"clean mail", carol)
        warnings = [m for m in mailbox(self.folder, "admin") if b"Test.EICAR.Made" in m]
        self.assertEqual(len(warnings), 2, [m[:300] for m in mailbox(self.folder, "admin")])
        self.assertNotIn(self.folder.path.encode(), b"".join(warnings))
        self.assertIn("(#1.0.4)", self.queue_log())

    def test_viruses_in_nested_parts_are_found_and_a_name_is_no_verdict(self):
        virus = base64.encodebytes(EICAR.encode()).decode().replace("\n", "\r\n")
        attachment = ("Content-Type: application/octet-stream; name=\"tool.com\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" + virus)
        mixed = ("Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\n"
                 "see the tool\r\n--in\r\n" + attachment + "--in--\r\n")
        head = "MIME-Version: 1.0\r\nSubject: %s\r\nContent-Type: %s\r\n\r\n"
        messages = {
            # S/MIME: the signed entity holds the attachment.
            "nested signed": head % ("nested signed", "multipart/signed; protocol=\"application/pkcs7-signature\"; "
                                     "micalg=sha-256; boundary=\"sig\"")
            + "--sig\r\n" + mixed + "--sig\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHAqCAMIACAQEx\r\n--sig--\r\n",
            "nested mixed": head % ("nested mixed", "multipart/mixed; boundary=\"out\"")
            + "--out\r\nContent-Type: text/plain\r\n\r\nhello\r\n--out\r\n" + mixed + "--out--\r\n",
            # A forwarded message whose own header begins with its Content-Type.
            "nested forward": head % ("nested forward", "multipart/mixed; boundary=\"out\"")
            + "--out\r\nContent-Type: text/plain\r\n\r\nforwarded\r\n--out\r\nContent-Type: message/rfc822\r\n\r\n"
            + mixed.replace("\r\n\r\n", "\r\nSubject: inner\r\nFrom: x@y.test\r\n\r\n", 1) + "--out--\r\n",
        }
        for text in messages.values():
            send(self.port, ["carol@example.test"], text)
        # "FOUND" in a clean attachment's name is no verdict.
        send(self.port, ["carol@example.test"],
             multipart("found in name", [("application/pdf; name=\"LOST_AND_FOUND.pdf\"", b"%PDF-1.4 clean")]))
        wait_for_empty_queue(self.folder, timeout=240)
        carol = b"".join(mailbox(self.folder, "carol"))
        for subject in messages:
            self.assertNotIn(b"Subject: " + subject.encode(), carol)
        self.assertIn(b"Subject: found in name", carol)
        warnings = [m for m in mailbox(self.folder, "admin") if b"Test.EICAR.Made" in m]
        for subject in messages:
            self.assertTrue(any(b"Subject: " + subject.encode() in m for m in warnings), subject)
        self.assertFalse([m for m in mailbox(self.folder, "admin") if b"Subject: found in name" in m])

    def test_viruses_outside_the_parts_are_found(self):
        virus = base64.encodebytes(EICAR.encode()).decode().replace("\n", "\r\n")
        uu = "begin 644 eicar.com\r\n%s`\r\nend\r\n" % "".join(
            binascii.b2a_uu(EICAR[i:i + 45].encode()).decode().replace("\n", "\r\n") for i in range(0, len(EICAR), 45))
        head = "MIME-Version: 1.0\r\nSubject: %s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        text = "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        messages = {
            "after the end": head % "after the end" + text + "--b--\r\n--b\r\nContent-Type: application/octet-stream; "
            "name=\"tool.com\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + virus + "--b--\r\n",
            "in the preamble": head % "in the preamble" + uu + text + "--b--\r\n",
            "uuencoded in text": "Subject: uuencoded in text\r\nContent-Type: text/plain\r\n\r\nsee below\r\n\r\n" + uu,
        }
        for body in messages.values():
            send(self.port, ["carol@example.test"], body)
        wait_for_empty_queue(self.folder, timeout=240)
        carol = b"".join(mailbox(self.folder, "carol"))
        warnings = b"".join(m for m in mailbox(self.folder, "admin") if b"Test.EICAR.Made" in m)
        for subject in messages:
            self.assertNotIn(b"Subject: " + subject.encode(), carol)
            self.assertIn(b"Subject: " + subject.encode(), warnings)

    def test_gtube_goes_to_the_spam_folder(self):
        send(self.port, ["alice@example.test", "carol@example.test"],
             "Subject: cheap offer\r\nMessage-ID: <gtube@test>\r\n\r\n%s\r\n" % GTUBE)
        wait_for_empty_queue(self.folder, timeout=240)
        spam = [m for m in mailbox(self.folder, "alice", "Spam") if b"<gtube@test>" in m]
        self.assertEqual(len(spam), 1)
        self.assertIn(b"X-Spam-Flag: YES", spam[0])
        # carol did not ask for the check.
        self.assertTrue(any(b"<gtube@test>" in m for m in mailbox(self.folder, "carol")))
        self.assertIn("SpamAssassin stores the message to folder: Spam", self.queue_log())
        # A stranger who names a local sender is checked all the same.
        send(self.port, ["alice@example.test"], "Subject: local offer\r\nMessage-ID: <forged@test>\r\n\r\n%s\r\n"
             % GTUBE, sender="bob@example.test")
        wait_for_empty_queue(self.folder, timeout=240)
        self.assertTrue(any(b"<forged@test>" in m for m in mailbox(self.folder, "alice", "Spam")))
        self.assertFalse(any(b"<forged@test>" in m for m in mailbox(self.folder, "alice")))

    def test_forbidden_attachment_is_stopped(self):
        send(self.port, ["carol@example.test"],
             multipart("program inside", [("application/octet-stream; name=\"Setup.EXE\"", b"MZ...")]))
        wait_for_empty_queue(self.folder, timeout=240)
        self.assertFalse(any(b"program inside" in m for m in mailbox(self.folder, "carol")))
        self.assertIn("delivery failure: the message's attachment file (Filename: Setup.EXE) matches the "
                      "pattern string (Pattern: *.exe). (#1.0.3)", self.queue_log())
        self.assertTrue(any(b"Setup.EXE" in m for m in mailbox(self.folder, "admin")))
        # Named only by its Content-Disposition, in the RFC 2231 form.
        send(self.port, ["carol@example.test"],
             "Subject: disposition only\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
             "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename*=UTF-8''Setup%20Tool.exe\r\n\r\nMZ\r\n--b--\r\n")
        # Names a desktop saves as programs: trailing dots and blanks fall away.
        for name in ("invoice.exe.", "invoice.exe "):
            send(self.port, ["carol@example.test"],
                 multipart("saved as %r" % name, [("application/octet-stream; name=\"%s\"" % name, b"MZ...")]))
        # A program packed in TNEF is stopped once converted.
        stream = tnef_stream([("readme.txt", b"read me"), ("install.exe", b"MZ...")])
        send(self.port, ["carol@example.test"],
             multipart("tnef program", [("text/plain", b"see attached"),
                                        ("application/ms-tnef; name=\"winmail.dat\"", stream)],
                       "X-MS-TNEF-Correlator: <00000001@test>\r\n"))
        wait_for_empty_queue(self.folder, timeout=240)
        carol = b"".join(mailbox(self.folder, "carol"))
        self.assertNotIn(b"disposition only", carol)
        self.assertNotIn(b"saved as", carol)
        self.assertNotIn(b"tnef program", carol)
        log = self.queue_log()
        self.assertIn("(Filename: Setup Tool.exe) matches the pattern string (Pattern: *.exe). (#1.0.3)", log)
        self.assertIn("(Filename: install.exe) matches the pattern string (Pattern: *.exe). (#1.0.3)", log)

    def test_mail_over_the_scan_limit_is_logged_when_delivered_unscanned(self):
        big = multipart("big and unscanned", [("application/octet-stream; name=\"big.bin\"", b"x" * (1100 * 1024))])
        send(self.port, ["carol@example.test"], big)
        wait_for_empty_queue(self.folder, timeout=240)
        self.assertTrue(any(b"Subject: big and unscanned" in m for m in mailbox(self.folder, "carol")))
        self.assertEqual(self.queue_log().count("the message is larger than the scan limit (1024 KB): "
                                                "delivered unscanned."), 1)

    def test_winmail_dat_becomes_ordinary_parts(self):
        stream = tnef_stream([("plan.txt", b"the plan"), ("budget.xls", b"numbers")])
        message = multipart("tnef mail", [("text/plain", b"see attached"),
                                          ("application/ms-tnef; name=\"winmail.dat\"", stream)],
                            "X-MS-TNEF-Correlator: <00000000@test>\r\nMessage-ID: <tnef@test>\r\n")
        send(self.port, ["carol@example.test"], message)
        wait_for_empty_queue(self.folder, timeout=240)
        stored = [m for m in mailbox(self.folder, "carol") if b"<tnef@test>" in m]
        self.assertEqual(len(stored), 1)
        self.assertIn(b"filename=\"plan.txt\"", stored[0])
        self.assertIn(b"filename=\"budget.xls\"", stored[0])
        self.assertIn(base64.b64encode(b"the plan"), stored[0])
        self.assertNotIn(b"ms-tnef", stored[0])
        self.assertIn(b"Received: from client.test", stored[0])
        self.assertIn("it is success convert to MIME.", self.queue_log())


class FilterBounceQuoteTest(unittest.TestCase):
    """The bounce notice of a system filter rule goes out before any scan: it
    quotes only the fields by which the sender finds the message (From, To,
    Subject, Date, Message-ID), less any in which the scanner finds something,
    as written or decoded."""

    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        write_domain(folder, clamscan_setup(folder, "", body=True))
        folder.set_tables("filter.cfg", "<database>\n<filter>\n"
                          + filter_item("back", "Subject", "contain", "please bounce", 1)
                          + "</filter>\n</database>\n")
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_five_fields_are_quoted_less_any_with_a_find(self):
        encoded = "=?us-ascii?B?%s?=" % base64.b64encode(EICAR.encode()).decode()
        fields = {"From": "Alice <alice@example.test>", "To": "Bob <bob@example.test>",
                  "Subject": "please bounce %s", "Date": "Mon, 01 Jan 2024 00:00:00 +0000",
                  "Message-ID": "<quote-%s@test>"}
        cases = (("clean", {}, ("From", "To", "Subject", "Date", "Message-ID")),
                 # The test virus as written in Date, and only once decoded in To.
                 ("found", {"Date": EICAR, "To": encoded + " <bob@example.test>"},
                  ("From", "Subject", "Message-ID")))
        for name, changed, quoted in cases:
            header = dict(fields, **changed)
            header["Subject"] = header["Subject"] % name
            header["Message-ID"] = header["Message-ID"] % name
            send(self.port, ["bob@example.test"],
                 "".join("%s: %s\r\n" % f for f in header.items()) + "X-Mailer: Never Quoted 1.0\r\n\r\nhi\r\n",
                 sender="alice@example.test")
            mark = header["Message-ID"].encode()
            notice = wait_for(lambda: [m for m in mailbox(self.folder, "alice") if mark in m],
                              "the bounce notice of " + name, 240)[0]
            self.assertIn(b"filter rule(level: system, name: back)", notice)
            for field, value in header.items():
                line = ("%s: %s\r\n" % (field, value)).encode()
                (self.assertIn if field in quoted else self.assertNotIn)(line, notice, name)
            for hidden in (EICAR.encode(), encoded.encode(), b"X-Mailer"):
                self.assertNotIn(hidden, notice, name)
        self.assertFalse([m for m in mailbox(self.folder, "bob") if b"please bounce" in m])


class FailingScannerTest(unittest.TestCase):
    """clamscan without its database answers with an error: no verdict. The
    mail waits, the postmaster hears of it once, and at the end of the keep
    time the message goes back to its sender with a notice that arrives."""

    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        av = ("<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>60</waittimeout>\n"
              "<exepath>/usr/bin/clamscan</exepath>\n<commandline>--no-summary -r -d %s %%TEMPDIR%%</commandline>\n"
              "<found>FOUND</found>\n<antivirusnotify>1</antivirusnotify>\n<notifypostmaster>1</notifypostmaster>\n"
              "</antivirussetup>\n" % os.path.join(folder.path, "missing.hdb"))
        write_domain(folder, av, options=SHORT_KEEP)
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_virus_is_held_then_returned_with_a_notice(self):
        for n in (1, 2):
            send(self.port, ["carol@example.test"],
                 multipart("unscannable %d" % n, [("application/octet-stream; name=\"eicar.com\"", EICAR.encode())],
                           "X-Custom: %s\r\n" % EICAR),
                 sender="alice@example.test")
        # The notice quotes no field the scanner could not clear.
        back = returned(self.folder, "alice", 2)
        self.assertFalse([m for m in back if EICAR.encode() in m or b"Subject: unscannable" in m])
        self.assertEqual(mailbox(self.folder, "carol"), [])
        self.assertIn("anti-virus program failed (exit code 2)", self.folder.read("logs/queue.log"))
        told = [m for m in mailbox(self.folder, "admin") if b"The anti-virus scan of queued mail fails" in m]
        self.assertEqual(len(told), 1)


class DeepNestingTest(unittest.TestCase):
    """A message nested deeper than the server takes apart cannot be scanned:
    it waits and goes back to its sender at the end of the keep time."""

    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        av = clamscan_setup(folder, "<antivirusnotify>0</antivirusnotify>\n")
        write_domain(folder, av, options=SHORT_KEEP)
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_too_deep_is_held_then_returned(self):
        virus = base64.encodebytes(EICAR.encode()).decode().replace("\n", "\r\n")
        entity = ("Content-Type: application/octet-stream; name=\"tool.com\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" + virus)
        for level in range(40, 0, -1):
            if level % 2:
                entity = ("Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n%s--b%d--\r\n"
                          % (level, level, entity, level))
            else:
                entity = "Content-Type: message/rfc822\r\n\r\nSubject: forwarded\r\n" + entity
        send(self.port, ["carol@example.test"], "Subject: deep inside\r\nMIME-Version: 1.0\r\n" + entity,
             sender="alice@example.test")
        returned(self.folder, "alice", 1)
        self.assertEqual(mailbox(self.folder, "carol"), [])
        self.assertIn("the message is nested too deeply to be scanned", self.folder.read("logs/queue.log"))


def padded(kind, pad):
    """A zip or gzip of pad zero bytes and then the test file, packed in
    memory: 150 MB of padding packs to about 150 KB."""
    zeros = b"\0" * (1 << 20)
    if kind == "gzip":
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        out = b"".join(packer.compress(zeros) for _ in range(pad >> 20))
        return out + packer.compress(EICAR.encode()) + packer.flush()
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("pad.bin", "w", force_zip64=True) as f:
            for _ in range(pad >> 20):
                f.write(zeros)
            f.write(EICAR.encode())
    return packed.getvalue()


class ArchiveLimitsTest(unittest.TestCase):
    """clamscan skips an entry over its own size limits and answers clean: an
    archive that would unpack past the server's limits is held as unscannable
    and returned, one within them is scanned as any attachment. Virus warnings
    never carry what was found."""

    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        av = clamscan_setup(folder, "<extractattach>1</extractattach>\n<antivirusnotify>1</antivirusnotify>\n"
                            "<notifypostmaster>1</notifypostmaster>\n", body=True)
        write_domain(folder, av, options=SHORT_KEEP)
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_padded_archives_wait_and_go_back_to_the_sender(self):
        for kind, name in (("zip", "report.zip"), ("gzip", "report.pdf.gz")):
            send(self.port, ["carol@example.test"],
                 multipart("padded %s" % kind, [("text/plain", b"see attached"),
                                                ("application/octet-stream; name=\"%s\"" % name,
                                                 padded(kind, 150 << 20))]),
                 sender="alice@example.test")
        back = returned(self.folder, "alice", 2)
        self.assertEqual(sorted(b"Subject: padded zip" in m for m in back), [False, True])
        self.assertFalse([m for m in mailbox(self.folder, "carol") if b"Subject: padded" in m])
        self.assertIn("the archive is too large when unpacked to be scanned", self.folder.read("logs/queue.log"))

    def test_archives_within_the_limits_are_scanned(self):
        def zipped(name, data):
            packed = io.BytesIO()
            with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr(name, data)
            return packed.getvalue()
        # Text packs to about a half: well within the limits.
        clean = zipped("notes.txt", "".join("note %d: %s\n" % (n, hashlib.sha1(b"%d" % n).hexdigest())
                                            for n in range(5000)).encode())
        send(self.port, ["carol@example.test"],
             multipart("clean archive", [("application/zip; name=\"notes.zip\"", clean)]))
        send(self.port, ["carol@example.test"],
             multipart("small infected archive", [("application/zip; name=\"tool.zip\"", zipped("tool.com", EICAR))]))
        wait_for(lambda: [m for m in mailbox(self.folder, "carol") if b"Subject: clean archive" in m],
                 "the clean archive delivered", 240)
        wait_for(lambda: [m for m in mailbox(self.folder, "admin") if b"Subject: small infected archive" in m],
                 "the warning", 240)
        self.assertFalse([m for m in mailbox(self.folder, "carol") if b"small infected archive" in m])

    def test_virus_warning_leaves_out_the_field_that_holds_the_virus(self):
        send(self.port, ["carol@example.test"],
             "From: Mallory <mallory@remote.test>\r\nTo: carol@example.test\r\nSubject: %s\r\n"
             "Date: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: <subject-virus@test>\r\n"
             "X-Mailer: %s\r\n\r\nhello\r\n" % (EICAR, EICAR))
        warning = wait_for(lambda: [m for m in mailbox(self.folder, "admin") if b"<subject-virus@test>" in m],
                           "the warning", 240)[0]
        self.assertNotIn(EICAR.encode(), warning)
        self.assertIn(b"Test.EICAR.Body", warning)
        for field in (b"From: Mallory <mallory@remote.test>\r\n", b"To: carol@example.test\r\n",
                      b"Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n"):
            self.assertIn(field, warning)
        self.assertNotIn(b"X-Mailer", warning)
        self.assertFalse([m for m in mailbox(self.folder, "carol") if b"<subject-virus@test>" in m])


class HangingScannerTest(unittest.TestCase):
    """A scanner that never answers: the message waits, the server goes on."""

    @classmethod
    def setUpClass(cls):
        cls.folder = folder = ProgramFolder()
        folder.write("hang.py", "import time\ntime.sleep(600)\n")
        av = ("<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>2</waittimeout>\n"
              "<exepath>/usr/bin/python3</exepath>\n<commandline>%s %%TEMPDIR%%</commandline>\n"
              "<found>FOUND</found>\n</antivirussetup>\n" % os.path.join(folder.path, "hang.py"))
        write_domain(folder, av)
        cls.port = start(folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_message_is_deferred_and_server_stays_responsive(self):
        send(self.port, ["carol@example.test"],
             multipart("scan me", [("application/octet-stream; name=\"a.bin\"", b"data")]))
        # While the scan hangs, SMTP still answers at once.
        with smtplib.SMTP("127.0.0.1", self.port, timeout=10) as client:
            started = time.time()
            self.assertEqual(client.noop()[0], 250)
            self.assertLess(time.time() - started, 5)
        deadline = time.time() + 60
        while "the message could not be scanned for viruses" not in self.folder.read("logs/queue.log"):
            self.assertLess(time.time(), deadline, "no deferral logged")
            time.sleep(0.1)
        self.assertEqual(mailbox(self.folder, "carol"), [])
        # The message waits as new; a notice the queue made meanwhile may wait beside it.
        folder = os.path.join(self.folder.path, "queue", "status")
        waiting = []
        for name in os.listdir(folder):
            if not name.startswith("."):
                try:
                    with open(os.path.join(folder, name)) as f:
                        text = f.read()
                except FileNotFoundError:
                    continue  # a notice delivered since the listing
                if "carol@example.test" in text:
                    waiting.append(text)
        self.assertEqual(len(waiting), 1)
        self.assertIn("<flag>0</flag>", waiting[0])
        # No scanner process is left behind.
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        self.assertNotIn(os.path.join(self.folder.path, "hang.py").encode(), f.read())
                except OSError:
                    pass


if __name__ == "__main__":
    unittest.main()
