"""Values the admin protocol stores, sent raw as a hostile or careless client
would: out-of-range numbers, malformed addresses, ports and names, text that
is not UTF-8 or holds characters XML cannot, and a domain administrator
reaching past his domain's limits are refused, and the files stay as they
were; a partial record keeps what it leaves out."""
import glob
import os
import re
import socket
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
from dorvex import AdminClient, escape  # noqa: E402

MIB = 1024 * 1024
STORE_FILES = ("userauth.cfg", "domain.cfg", "mailgroup.cfg", "adminuser.cfg", "service.cfg", "system.cfg",
               "gateway.cfg", "scheduler.cfg")


def account(name, domain, quota):
    return ("<item>\n<name>%s</name>\n<domain>%s</domain>\n<password>{md5}x</password>\n"
            "<mailquota>%d</mailquota>\n</item>\n" % (name, domain, quota))


class AdminValuesTest(dorvex.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prepare_admin_folder()
        dorvex.write_admin_users(cls.folder, "limited.test")
        # limited.test: mailboxes of 1 to 10 MiB, 25 MiB in all, at most 3 of them; two hold 10 MiB.
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>ours.test</domain>\n<type>1</type>\n"
                              "</item>\n<item>\n<domain>limited.test</domain>\n<type>0</type>\n"
                              "<maxmailboxquota>%d</maxmailboxquota>\n<minmailboxquota>%d</minmailboxquota>\n"
                              "<mailboxstorage>25600</mailboxstorage>\n<mailboxtotal>3</mailboxtotal>\n"
                              "<usedmailboxstorage>20480</usedmailboxstorage>\n<usedmailboxtotal>2</usedmailboxtotal>\n"
                              "</item>\n</domain>\n<domainalias/>\n</database>\n" % (10 * MIB, MIB))
        cls.folder.set_tables("userauth.cfg", "<database>\n<user>\n" + account("keep", "", MIB) +
                              account("a1", "limited.test", 10 * MIB) + account("a2", "limited.test", 10 * MIB) +
                              "</user>\n<useralias/>\n</database>\n")
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group>\n<item>\n<name>team</name>\n<domain></domain>\n"
                              "</item>\n</group>\n</database>\n")
        cls.folder.set_tables("gateway.cfg", "<database>\n<pop3mail>\n<item>\n<pop3id>7</pop3id>\n"
                              "<username>carl</username>\n<host>pop.far.test</host>\n<port>110</port>\n"
                              "<enable>0</enable>\n</item>\n</pop3mail>\n<etrn>\n<item>\n<domain>relay.test</domain>\n"
                              "<host>127.0.0.9</host>\n<timeout>5</timeout>\n<enable>0</enable>\n</item>\n</etrn>\n"
                              "</database>\n")
        cls.folder.set_tables("scheduler.cfg", "<database>\n<scheduler>\n<item>\n<name>nightly</name>\n<type>1</type>\n"
                              "<actiontime>3600</actiontime>\n<action>0</action>\n<enable>0</enable>\n</item>\n"
                              "</scheduler>\n</database>\n")
        cls.folder.set_children("system.cfg", "database/advanced/dnssetup",
                                "<dnstype>0</dnstype>\n<dnsip>127.0.0.1</dnsip>")
        cls.start_server()
        cls.root = AdminClient(cls.port)
        cls.root.login("root", "rootpw")
        cls.dom = AdminClient(cls.port)
        cls.dom.login("dom", "dompw")

    def stored(self):
        return {name: self.folder.read(name) for name in STORE_FILES}

    def raw_result(self, admin, command, body, prefix=b"", suffix=b""):
        """A request whose field bytes are sent as they stand, between prefix and suffix."""
        text = (prefix + b"<protocol>\r\n<command>" + command.encode() + b"</command>\r\n" + body +
                b"<cryptkey>" + admin.key.encode() + b"</cryptkey>\r\n</protocol>\r\n" + suffix)
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as raw:
            with admin.context.wrap_socket(raw) as tls:
                tls.sendall(text)
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        return ET.fromstring(reply.decode()).findtext("result")

    def assert_refused(self, admin, command, fields):
        before = self.stored()
        self.assertEqual("failure", admin.result(command, *fields.items()), (command, fields))
        self.assertEqual(before, self.stored(), (command, fields))

    def test_numbers_out_of_range_are_refused_and_nothing_is_stored(self):
        new = {"name": "fresh", "domain": "", "password": "pw1"}
        cases = [
            ("1041110", dict(new, mailquota=-1)),
            ("1041110", dict(new, mailquota="abc")),
            ("1041110", dict(new, mailquota=10 ** 23)),
            ("1041110", dict(new, accountstatus=7)),
            ("1041110", dict(new, authtype=7)),
            ("1041110", dict(new, expiretime=-5)),
            ("1041110", dict(new, netstorecontrol=1, netstorequota=-100)),
            ("1041112", {"name": "keep", "domain": "", "mailquota": -1}),
            ("1041112", {"name": "keep", "domain": "", "accountstatus": 7}),
            ("1041112", {"name": "keep", "domain": "", "netstorequota": "12x"}),
            ("1031110", {"domain": "new.test", "type": 9}),
            ("1031112", {"domain": "limited.test", "maxmailboxquota": -1}),
            ("1051110", {"name": "crew", "domain": "", "sendmailright": -3}),
            ("1051112", {"name": "team", "domain": "", "sendmailright": 3}),
            ("12610", {"username": "boss", "password": "pw2", "usertype": 7}),
            ("12610", {"username": "boss", "password": "pw2", "usertype": 1, "adminrange": ""}),
            ("12610", {"username": "boss", "password": "pw2", "usertype": 1, "adminrange": " ; "}),
            ("12612", {"username": "dom", "adminrange": ""}),
            ("10214", {"smtp": [("port", 65536)]}),
            ("10214", {"smtp": [("port", -25)]}),
            # Names in another letter case are the same fields to the stores.
            ("1041110", dict(new, MailQuota=-1)),
            ("1041110", dict(new, ACCOUNTSTATUS=7)),
            ("1041112", {"name": "keep", "domain": "", "MAILQUOTA": -1}),
            ("1031112", {"domain": "limited.test", "MaxMailboxQuota": -1}),
            ("12610", {"username": "boss", "password": "pw2", "UserType": 7}),
            ("10214", {"smtp": [("PORT", 70000)]}),
            ("10214", {"SMTP": [("port", -25)]}),
            # An administrator nobody can log in as, or whose name the store would cut to another one.
            ("12610", {"username": "blank", "password": "   ", "usertype": 0}),
            ("12610", {"username": "x" * 10240, "password": "pw2", "usertype": 0}),
            ("12612", {"username": "root", "password": " \t "}),
            ("12414", {"username": "root", "oldpassword": "rootpw", "newpassword": "   "}),
        ]
        for command, fields in cases:
            with self.subTest(command=command, fields=fields):
                self.assert_refused(self.root, command, fields)
        # The same requests within range pass.
        self.assertEqual("success", self.root.result("1041110", *dict(
            new, mailquota=2 * MIB, accountstatus=2, authtype=0, expiretime=4294967295, netstorecontrol=1,
            netstorequota=MIB).items()))
        self.assertEqual("success", self.root.result("1051110", name="crew", domain="", sendmailright=2))
        self.assertEqual("success", self.root.result("12610", username="boss", password="pw2", usertype=1,
                                                     adminrange="ours.test"))

    def test_text_that_is_not_utf8_is_refused(self):
        cases = [
            ("1041110", b"<name>bad</name><domain></domain><password>pw</password><fullname>\xff\xfe</fullname>"),
            ("1041112", b"<name>keep</name><domain></domain><description>caf\xe9</description>"),
            ("1041112", b"<name>keep</name><domain></domain><description>\xed\xa0\x80</description>"),
            ("1031112", b"<domain>ours.test</domain><description>\xc0\xaf</description>"),
            ("12610", b"<username>u8</username><password>pw</password><usertype>0</usertype>"
                      b"<description>\xf4\x90\x80\x80</description>"),
        ]
        for command, body in cases:
            with self.subTest(command=command, body=body):
                before = self.stored()
                self.assertEqual("failure", self.raw_result(self.root, command, body))
                self.assertEqual(before, self.stored())
        ok = "<name>keep</name><domain></domain><description>café ☕</description>".encode()
        self.assertEqual("success", self.raw_result(self.root, "1041112", ok))
        self.assertIn("café ☕", self.folder.read("userauth.cfg"))

    def test_every_module_refuses_what_it_cannot_use_and_keeps_what_a_request_leaves_out(self):
        sendauth = re.search(r"<sendauth>(\d*)</sendauth>", self.folder.read("system.cfg")).group(1)
        account = b"<name>keep</name><domain></domain>"
        # (command, raw body, answer): every one leaves each store byte for byte as it was.
        cases = [
            # Wrong values.
            ("10214", b"<smtp><maxconnectnum>-1</maxconnectnum></smtp>", "failure"),
            ("10214", b"<smtp><timeout>-1</timeout></smtp>", "failure"),
            ("10214", b"<smtp><bindip>999.1.1.1</bindip></smtp>", "failure"),
            ("10214", b"<smtp><bindip>mail.test</bindip></smtp>", "failure"),
            ("10214", b"<smtp><autorun>7</autorun></smtp>", "failure"),
            ("10214", b"<smtp><control>5</control></smtp>", "failure"),
            ("10214", b"<smtp><accessip>10.0.0.1;x.y</accessip></smtp>", "failure"),
            ("10214", b"<smtp><port>2525</port></smtp><pop3><port>2525</port></pop3>", "failure"),
            ("10214", b"<smtp><port>%d</port></smtp>" % self.port, "failure"),  # the admin service's
            ("10214", b"<smtp><port>0</port></smtp>", "failure"),
            # The same in other letter cases, and fields no service record has.
            ("10214", b"<smtp><Port>0</Port></smtp>", "failure"),
            ("10214", b"<smtp><BINDIP>mail.test</BINDIP></smtp>", "failure"),
            ("10214", b"<pop3><PORT>%d</PORT></pop3>" % self.port, "failure"),
            ("10214", b"<smtp><PORT>2525</PORT></smtp><POP3><port>2525</port></POP3>", "failure"),
            ("10214", b"<imap4><MAXCONNECTNUM>-1</MAXCONNECTNUM></imap4>", "failure"),
            ("10214", b"<smtp><MaxConnectNum>-5</MaxConnectNum></smtp>", "failure"),
            ("10214", b"<smtp><PORT>70000</PORT></smtp>", "failure"),
            ("10214", b"<smtp><port>2525</port><PORT>0</PORT></smtp>", "failure"),
            ("10214", b"<smtp><bindip>::1</bindip></smtp>", "failure"),  # the listeners bind IPv4 only
            ("10214", b"<smtp><bindip>::</bindip></smtp>", "failure"),
            ("10214", b"<nosuchservice><port>1234</port></nosuchservice>", "failure"),
            ("10214", b"<smtp><nosuchfield>1</nosuchfield></smtp>", "failure"),
            ("10214", b"<smtp><port><port>25</port></port></smtp>", "failure"),
            ("1081014", b"<option><MaxMessageSize>-1</MaxMessageSize></option>", "failure"),
            ("1081014", b"<OPTION><maxmessagesize>-1</maxmessagesize></OPTION>", "failure"),
            ("1081014", b"<option><bouncemailaddress>a@-x.test</bouncemailaddress></option>", "failure"),
            ("1081014", b"<option><BounceMailAddress>postmaster</BounceMailAddress></option>", "failure"),
            ("1081014", b"<option><bouncemailaddress>a b@x.test</bouncemailaddress></option>", "failure"),
            ("1181014", b"<Parameter><LogSize>-1</LogSize></Parameter>", "failure"),
            ("11212", b"<pop3id>7</pop3id><Port>0</Port>", "failure"),
            ("1081014", b"<option><maxmessagesize>-1</maxmessagesize></option>", "failure"),
            ("1081014", b"<option><maxmessagesize>abc</maxmessagesize></option>", "failure"),
            ("1081014", b"<option><maxrcpttocount>100000000000000000000000</maxrcpttocount></option>", "failure"),
            ("1081014", b"<option><sendauth>7</sendauth></option>", "failure"),
            ("1081014", b"<relay><relayserverport>70000</relayserverport></relay>", "failure"),
            ("1181014", b"<parameter><logsize>-1</logsize></parameter>", "failure"),
            ("1181014", b"<parameter><historylog>1000</historylog></parameter>", "failure"),
            ("1181014", b"<dnssetup><dnsip>127.0.0.1;1.2.3.999</dnsip></dnssetup>", "failure"),
            ("11210", b"<pop3id>8</pop3id><username>dora</username><host>pop.far.test</host><port>70000</port>",
             "failure"),
            ("11210", b"<pop3id>8</pop3id><username>dora</username><host>-x.test</host><port>110</port>",
             "failure"),
            ("11212", b"<pop3id>7</pop3id><port>0</port>", "failure"),
            ("11310", b"<domain>other.test</domain><host>127.0.0.9</host><timeout>-5</timeout>", "failure"),
            ("11312", b"<domain>relay.test</domain><timeout>-5</timeout>", "failure"),
            ("11110", b"<name>hourly</name><type>7</type><actiontime>60</actiontime><action>0</action>", "failure"),
            ("1031110", b"<domain>-lead.test</domain><type>0</type>", "failure"),
            ("1031110", b"<domain>lead-.test</domain><type>0</type>", "failure"),
            ("12610", b"<username>nopw</username><password></password><usertype>0</usertype>", "failure"),
            ("12610", b"<username>nopw</username><usertype>0</usertype>", "failure"),
            ("12612", b"<username>root</username><password></password>", "failure"),
            # Partial records: what they leave out stays (here they send what is stored).
            ("10214", b"<smtp><autorun>0</autorun></smtp>", "success"),
            ("10214", b"<admin><autorun>1</autorun></admin>", "success"),
            ("1081014", b"<option><sendauth>" + sendauth.encode() + b"</sendauth></option>", "success"),
            ("1181014", b"<dnssetup><dnstype>0</dnstype></dnssetup>", "success"),
            ("11212", b"<pop3id>7</pop3id><enable>0</enable>", "success"),
            ("11312", b"<domain>relay.test</domain><enable>0</enable>", "success"),
            # Character references to characters XML cannot hold.
            ("1041112", account + b"<description>a&#x1;b</description>", "failure"),
            ("1041112", account + b"<description>&#x1B;[31m</description>", "failure"),
            ("1041112", account + b"<description>&#xFFFE;</description>", "failure"),
            ("1041112", account + b"<description>&#0;</description>", "failure"),
            ("1041112", account + b"<description>&#8;</description>", "failure"),
            ("1041112", account + b"<description>&#xD800;</description>", "failure"),
            ("1041112", account + b"<description>\x1b</description>", "failure"),
            ("1031112", b"<domain>ours.test</domain><description>&#x1F;</description>", "failure"),
            ("11312", b"<domain>relay.test</domain><description>&#x7;</description>", "failure"),
            ("1081014", b"<option><bouncemailaddress>&#x1B;@ours.test</bouncemailaddress></option>", "failure"),
        ]
        for command, body, answer in cases:
            with self.subTest(command=command, body=body):
                before = self.stored()
                self.assertEqual(answer, self.raw_result(self.root, command, body))
                self.assertEqual(before, self.stored())
        # What the tool sends passes, character references XML can hold among it.
        for command, body in (
                ("10214", b"<smtp><bindip>127.0.0.2</bindip><port>2526</port><action>0</action><autorun>0</autorun>"
                          b"<maxconnectnum>10</maxconnectnum><timeout>60</timeout><control>2</control>"
                          b"<accessip>127.0.0.1;192.168.</accessip><maxconnectsperip>5</maxconnectsperip>"
                          b"<ipconnectspermin>0</ipconnectspermin><unlimitedip>127.0.0.1</unlimitedip></smtp>"),
                ("1081014", b"<option><bouncemailaddress>post.master@ours.test</bouncemailaddress></option>"),
                ("1081014", b"<option><maxmessagesize>2147483647</maxmessagesize></option>"
                            b"<relay><relayservername>relay.far.test</relayservername>"
                            b"<relayserverport></relayserverport></relay>"),
                ("11310", b"<domain>other.test</domain><host>relay.far.test</host><timeout>30</timeout>"
                          b"<description>line&#10;two&#x263A;</description>"),
                ("1031110", b"<domain>x-lead.test</domain><type>0</type>")):
            with self.subTest(command=command, body=body):
                self.assertEqual("success", self.raw_result(self.root, command, body))
        smtp = ET.fromstring(self.folder.read("service.cfg")).find("service/smtp")
        self.assertEqual(("127.0.0.2", "2526", "60"), (smtp.findtext("bindip"), smtp.findtext("port"),
                                                       smtp.findtext("timeout")))
        self.assertIn("<maxmessagesize>2147483647</maxmessagesize>", self.folder.read("system.cfg"))
        self.assertIn("two\u263a", self.folder.read("gateway.cfg"))
        # A field in another case is stored once, under the store's own name; the web server takes IPv6.
        for command, body in (("10214", b"<SMTP><Port>2527</Port><BindIP>127.0.0.3</BindIP></SMTP>"
                                        b"<http><BINDIP>::1</BINDIP></http>"),
                              ("1041112", b"<Name>keep</Name><Domain></Domain><MailQuota>2097152</MailQuota>"),
                              ("1081014", b"<Option><MaxMessageSize>1048576</MaxMessageSize></Option>")):
            with self.subTest(command=command, body=body):
                self.assertEqual("success", self.raw_result(self.root, command, body))
        service = self.folder.read("service.cfg")
        smtp = ET.fromstring(service).find("service/smtp")
        self.assertEqual((["2527"], ["127.0.0.3"]), ([e.text for e in smtp.iter("port")],
                                                     [e.text for e in smtp.iter("bindip")]))
        self.assertEqual("::1", ET.fromstring(service).findtext("service/http/bindip"))
        keep = [item for item in ET.fromstring(self.folder.read("userauth.cfg")).iter("item")
                if item.findtext("name") == "keep"][0]
        self.assertEqual(["2097152"], [e.text for e in keep.iter("mailquota")])
        self.assertEqual(1, self.folder.read("system.cfg").count("<maxmessagesize>1048576</maxmessagesize>"))
        for store in STORE_FILES:
            self.assertIsNone(re.search(r"</?[a-z0-9]*[A-Z]", self.folder.read(store)), store)
        # Every store is still XML that outside tools read.
        stores = sorted(glob.glob(os.path.join(self.folder.path, "*.cfg")))
        self.assertIn(os.path.join(self.folder.path, "userauth.cfg"), stores)
        result = subprocess.run(["xmllint", "--noout", *stores], capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stderr)

    def test_characters_beyond_the_basic_plane_and_a_byte_order_mark(self):
        smiley = "x\U0001F600y"
        cases = [("plane1.test", b"x&#x1F600;y", b""), ("zeros.test", b"x&#x0001F600;y", b""),
                 ("decimal.test", b"x&#128512;y", b""), ("raw.test", smiley.encode(), b""),
                 ("longzeros.test", b"x&#x000000000001F600;y", b""), ("longdecimal.test", b"x&#0000000128512;y", b""),
                 ("marked.test", b"x&#x1F600;y", b"\xef\xbb\xbf")]
        for domain, description, prefix in cases:
            with self.subTest(domain=domain):
                body = (b"<domain>" + domain.encode() + b"</domain><host>relay.far.test</host>"
                        b"<timeout>30</timeout><description>" + description + b"</description>")
                self.assertEqual("success", self.raw_result(self.root, "11310", body, prefix))
        stored = {item.findtext("domain"): item.findtext("description")
                  for item in ET.fromstring(self.folder.read("gateway.cfg")).iter("item")}
        listed = {item.findtext("domain"): item.findtext("description") for item in self.root.request("11315").iter("item")}
        for domain, _, _ in cases:
            self.assertEqual(smiley, stored.get(domain), domain)
            self.assertEqual(smiley, listed.get(domain), domain)
        # What XML cannot hold is still refused, however it is written.
        for reference in (b"&#x110000;", b"&#xD83D;&#xDE00;", b"&#x00000000;"):
            with self.subTest(reference=reference):
                body = b"<domain>bad.test</domain><host>relay.far.test</host><description>" + reference + b"</description>"
                self.assertEqual("failure", self.raw_result(self.root, "11310", body))

    def test_a_carriage_return_reads_back_as_one(self):
        cases = [("cr1.test", b"x&#13;y", "x\ry"), ("cr2.test", b"x&#xD;y", "x\ry"),
                 ("cr3.test", b"x&#0000000013;y&#13;", "x\ry\r"), ("crlf.test", b"x&#13;&#10;y", "x\r\ny")]
        for domain, description, _ in cases:
            with self.subTest(domain=domain):
                body = (b"<domain>" + domain.encode() + b"</domain><host>relay.far.test</host>"
                        b"<timeout>30</timeout><description>" + description + b"</description>")
                self.assertEqual("success", self.raw_result(self.root, "11310", body))
        # The store as the server reads it: the listing, parsed by an ordinary XML reader.
        listed = {item.findtext("domain"): item.findtext("description") for item in self.root.request("11315").iter("item")}
        stored = self.folder.read("gateway.cfg")
        for domain, _, value in cases:
            self.assertEqual(value, listed.get(domain), domain)
        self.assertIn("<description>x&#13;y</description>", stored)
        self.assertIn("<description>x&#13;\ny</description>", stored)

    def test_markup_a_store_cannot_hold_is_refused_and_every_store_stays_xml(self):
        pop3 = dorvex.free_port()
        self.assertEqual("success", self.raw_result(self.root, "10214", b"<pop3><port>%d</port></pop3>" % pop3))
        account = b"<name>keep</name><domain></domain>"
        cases = [
            # Undefined entities, stray markup characters, attributes and markup outside readers refuse.
            ("1181014", b"<parameter2>&unknown;</parameter2>"),
            ("1181014", b"<newsection><x>&unknown;</x></newsection>"),
            ("1181014", b"<newsection><x>a & b</x></newsection>"),
            ("1181014", b"<newsection><x>a < b</x></newsection>"),
            ("1181014", b"<newsection><x>]]></x></newsection>"),
            ("1181014", b"<newsection a=1><x/></newsection>"),
            ("1181014", b"<newsection><x a=\"1\" a=\"2\"/></newsection>"),
            ("1181014", b"<newsection><x a=\"&bogus;\"/></newsection>"),
            ("1181014", b"<newsection><x></newsection>"),
            ("1181014", b"<newsection><x:y/></newsection>"),
            ("1181014", b"<newsection><!DOCTYPE x></newsection>"),
            ("1181014", b"<newsection><!-- a -- b --></newsection>"),
            ("1181014", b"<newsection><?xml version=\"1.0\"?></newsection>"),
            ("1181014", b"<newsection>&#0;</newsection>"),
            ("1081014", b"<option><maxhops>&#x31;&bogus;</maxhops></option>"),
            ("10214", b"<smtp><timeout>&unknown;</timeout></smtp>"),
            ("1041112", account + b"<description>&nbsp;</description>"),
            ("11312", b"<domain>relay.test</domain><description>x</description><junk a='1'>"),
            # One service named twice, in two letter cases: the store would keep only the last.
            ("10214", b"<smtp><bindip>127.0.0.1</bindip><port>%d</port></smtp>"
                      b"<SMTP><port>%d</port><action>1</action></SMTP>" % (pop3, pop3)),
            ("10214", b"<smtp><autorun>0</autorun></smtp><smtp><autorun>0</autorun></smtp>"),
            ("10217", b"<smtp><action>-1</action></smtp><SMTP><action>-1</action></SMTP>"),
            # Addresses a listener would bind and no client reach.
            ("10214", b"<smtp><bindip>255.255.255.255</bindip></smtp>"),
            ("10214", b"<smtp><bindip>224.0.0.1</bindip></smtp>"),
            ("10214", b"<smtp><bindip>239.255.255.250</bindip></smtp>"),
            ("10214", b"<smtp><bindip>240.0.0.1</bindip></smtp>"),
            ("10214", b"<smtp><bindip>0.1.2.3</bindip></smtp>"),
            ("10214", b"<smtp><bindip>127.255.255.255</bindip></smtp>"),
            ("10214", b"<http><bindip>224.0.0.1</bindip></http>"),
        ]
        for command, body in cases:
            with self.subTest(command=command, body=body):
                before = self.stored()
                self.assertEqual("failure", self.raw_result(self.root, command, body))
                self.assertEqual(before, self.stored())
        # What the tool sends passes, a section replaced with its nested elements among it.
        for command, body in (("1181014", b"<newsection><x>a &amp; b &#x263A;<y>1</y></x><z/></newsection>"),
                              ("10214", b"<smtp><bindip>0.0.0.0</bindip><autorun>0</autorun></smtp>"
                                        b"<pop3><bindip>127.0.0.1</bindip></pop3>"),
                              ("10217", b"<smtp><action>-1</action></smtp><pop3><action>-1</action></pop3>")):
            with self.subTest(command=command, body=body):
                self.assertEqual("success", self.raw_result(self.root, command, body))
        advanced = ET.fromstring(self.folder.read("system.cfg")).find("advanced/newsection")
        self.assertEqual(("a & b \u263a", "1"), (advanced.find("x").text, advanced.findtext("x/y")))
        self.assertEqual("0", self.root.request("10213").find("smtp").findtext("status"))
        stores = sorted(glob.glob(os.path.join(self.folder.path, "*.cfg")))
        result = subprocess.run(["xmllint", "--noout", *stores], capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stderr)

    def test_end_tags_without_their_start_tags_are_refused_and_the_server_answers_on(self):
        account = b"<name>keep</name><domain></domain><description>x</description>"
        cases = [
            # (administrator, command, before the request, in it, after its root, the result)
            (self.root, "1041112", b"</x>", account, b"", "failure"),
            (self.root, "1041112", b"<?xml version=\"1.0\"?>\r\n</x>", account, b"", "failure"),
            (self.root, "1041112", b"<!-- -->\r\n</x>", account, b"", "failure"),
            (self.dom, "1041015", b"</x>", b"", b"", "failure"),
            (self.root, "1041112", b"</protocol>", account, b"", "failure"),
            (self.root, "1031015", b"</", b"", b"", "The command is invalid!"),
            (self.root, "1041112", b"", account + b"</x>", b"", "failure"),
            (self.root, "1041112", b"", b"<name>keep</name></name><domain></domain>", b"", "failure"),
            (self.root, "1041112", b"", account, b"</x>", "failure"),
            (self.root, "1041112", b"", account, b"</protocol>", "failure"),
        ]
        for admin, command, prefix, body, suffix, result in cases:
            with self.subTest(command=command, prefix=prefix, body=body, suffix=suffix):
                before = self.stored()
                self.assertEqual(result, self.raw_result(admin, command, body, prefix, suffix))
                self.assertEqual(before, self.stored())
                # The next request is answered.
                self.assertEqual("success", self.root.result("12213"))
        self.assertEqual("success", self.raw_result(self.root, "1041112", account))

    def test_a_service_that_cannot_use_its_address_reports_the_failure(self):
        port = dorvex.free_port()
        started = "IMAP4 server (Port: %d) start " % port
        # An address of no interface here: the start fails, and says why.
        record = [("bindip", "192.0.2.1"), ("port", port), ("autorun", 0), ("action", 1)]
        self.assertEqual("success", self.root.result("10214", ("imap4", record)))
        log = self.folder.read("logs/system.log")
        self.assertIn(started + "failure.", log)
        self.assertIn("Error: IMAP4 cannot bind 192.0.2.1 port %d: Cannot assign requested address" % port, log)
        # An address the listeners cannot take, put into the file by hand: never another address instead.
        self.folder.change_locked("service.cfg", lambda text: text.replace("<bindip>192.0.2.1</bindip>",
                                                                           "<bindip>::1</bindip>"))
        self.assertEqual("success", self.root.result("10217", ("imap4", [("action", 1)])))
        log = self.folder.read("logs/system.log")
        self.assertEqual(2, log.count(started + "failure."), log)
        self.assertIn("Error: IMAP4 cannot bind ::1 port %d: not an IPv4 address" % port, log)
        # Nor a broadcast or multicast address, which would bind and take no client.
        for count, address in enumerate(("255.255.255.255", "224.0.0.1"), start=3):
            with self.subTest(address=address):
                self.folder.change_locked("service.cfg", lambda text: re.sub(
                    r"(<imap4>.*?<bindip>)[^<]*", lambda m: m.group(1) + address, text, flags=re.S))
                self.assertEqual("success", self.root.result("10217", ("imap4", [("action", 1)])))
                log = self.folder.read("logs/system.log")
                self.assertEqual(count, log.count(started + "failure."), log)
                self.assertIn("Error: IMAP4 cannot bind %s port %d: not a unicast address" % (address, port), log)
        self.assertNotIn(started + "success.", log)
        self.assertEqual("0", self.root.request("10213").find("imap4").findtext("status"))

    def test_domain_administrator_stays_within_his_domains_limits(self):
        limited = {"domain": "limited.test", "password": "pw3"}
        for fields in (dict(limited, name="q0", mailquota=0),           # no limit in a limited domain
                       dict(limited, name="q1", mailquota=512 * 1024),  # below the minimum
                       dict(limited, name="q2", mailquota=11 * MIB),    # above the maximum
                       dict(limited, name="q3", mailquota=6 * MIB)):    # beyond the free 5 MiB
            with self.subTest(fields=fields):
                self.assert_refused(self.dom, "1041110", fields)
        for fields in ({"name": "a1", "domain": "limited.test", "mailquota": 11 * MIB},
                       {"name": "a1", "domain": "limited.test", "mailquota": 0}):
            with self.subTest(fields=fields):
                self.assert_refused(self.dom, "1041112", fields)
        # Within the limits he works as before; a change that leaves the quota keeps passing.
        self.assertEqual("success", self.dom.result("1041112", name="a1", domain="limited.test", mailquota=8 * MIB))
        self.assertEqual("success", self.dom.result("1041110", name="q4", mailquota=7 * MIB, **limited))
        self.assertEqual("success", self.dom.result("1041112", name="a2", domain="limited.test", fullname="A"))
        # The fourth mailbox passes the count of three for nobody.
        self.assert_refused(self.dom, "1041110", dict(limited, name="q5", mailquota=MIB))
        self.assert_refused(self.root, "1041110", dict(limited, name="q5", mailquota=MIB))
        # His domain's limits are not his to lift.
        self.assertEqual("success", self.dom.result("1031112", domain="limited.test", mailboxtotal=0,
                                                    maxmailboxquota=0, description="d"))
        self.assertIn("<mailboxtotal>3</mailboxtotal>", self.folder.read("domain.cfg"))


if __name__ == "__main__":
    unittest.main()
