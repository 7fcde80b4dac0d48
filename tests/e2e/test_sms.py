"""SMS service end to end: a raw-socket client hands short messages to the
real Dorvex over the VEXO line protocol; a GSM modem simulator on a
pseudo-terminal takes them as AT+CMGS PDUs, which python3-gammu decodes."""
import base64
import os
import re
import socket
import sys
import threading
import time
import tty
import unittest

import gammu

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port  # noqa: E402


class ModemSimulator:
    """A GSM modem on a pseudo-terminal. mode: "ok", "echo" (echoes every
    command), "split" (answers in small pieces), "error" (ERROR to the
    PDU), "cms" (+CMS ERROR to the PDU) or "silent"."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.mode = "ok"
        self.commands = []
        self.pdus = []
        self.changed = threading.Condition()
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def answer(self, command):
        if self.mode == "silent":
            return []
        if command.startswith("AT+CMGS="):
            return ["\r\n> "]
        if command.endswith("\x1a"):
            if self.mode == "error":
                return ["\r\nERROR\r\n"]
            if self.mode == "cms":
                return ["\r\n+CMS ERROR: 500\r\n"]
            return ["\r\n+CMGS: %d\r\n" % len(self.pdus), "\r\nOK\r\n"]
        return ["\r\nOK\r\n"]

    def run(self):
        pending = b""
        while not self.stopping:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.05)
                continue
            pending += data
            while True:
                ends = [i for i in (pending.find(b"\r"), pending.find(b"\x1a")) if i >= 0]
                if not ends:
                    break
                end = min(ends)
                command = pending[:end + 1].decode("latin-1")
                pending = pending[end + 1:]
                if self.mode == "echo":
                    os.write(self.master, command.encode("latin-1"))
                command = command.rstrip("\r")
                with self.changed:
                    self.commands.append(command)
                    if command.endswith("\x1a"):
                        self.pdus.append(command[:-1])
                    self.changed.notify_all()
                for chunk in self.answer(command):
                    if self.mode == "split":
                        for i in range(0, len(chunk), 3):
                            os.write(self.master, chunk[i:i + 3].encode())
                            time.sleep(0.01)
                    else:
                        os.write(self.master, chunk.encode())

    def wait_for_numbers(self, numbers, timeout=60):
        """The decoded PDUs sent to these numbers, once each has one."""
        def found():
            messages = [decode(p) for p in self.pdus]
            return {m[0]: m for m in messages if m[0] in numbers}
        with self.changed:
            if not self.changed.wait_for(lambda: len(found()) == len(numbers), timeout):
                raise TimeoutError("modem got %r" % self.commands[-5:])
            return found(), list(self.pdus)

    def close(self):
        self.stopping = True
        os.close(self.slave)
        os.close(self.master)


def decode(pdu):
    message = gammu.DecodePDU(bytes.fromhex(pdu), SMSC=True)
    return message["Number"], message["Text"].rstrip("\x00"), message["Coding"]


class VexoClient:
    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        self.reader = self.sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.reader.readline().decode("latin-1")

    def send(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.line()

    def closed(self):
        ended = self.reader.readline() == b""
        self.close()
        return ended

    def close(self):
        self.reader.close()
        self.sock.close()


USERS = """<database>
<user>
<item><name>alice</name><domain></domain><password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password></item>
<item><name>bob</name><domain></domain><password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>
<sendsms>1</sendsms></item>
<item><name>carol</name><domain></domain><password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password></item>
</user>
<useralias/>
</database>
"""


DAILY_MAXIMUM = 12


class SmsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.modem = ModemSimulator()
        cls.folder = ProgramFolder()
        cls.port = free_port()
        cls.admin_port = free_port()
        cls.folder.write_service_cfg({"vexo": cls.port, "admin": cls.admin_port}, bindip="")
        cls.folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n"
                              "<type>1</type>\n</item>\n</domain>\n<domainalias/>\n</database>\n")
        cls.folder.set_tables("userauth.cfg", USERS)
        cls.folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        cls.folder.merge("system.cfg", "<database>\n<smssetup>\n<active>1</active>\n<usetype>1</usetype>\n"
                         "<modem>\n<interface>%s</interface>\n<baudrate>115200</baudrate>\n"
                         "<length>70</length>\n</modem>\n<maximum>%d</maximum>\n</smssetup>\n</database>\n" % (cls.modem.path, DAILY_MAXIMUM))
        # A pass every second, no minimum age, two seconds between attempts.
        cls.folder.env["ZQ_VEXO_QUEUE_TIMES"] = "1,0,2,600"
        cls.folder.start(output="dorvex.out")
        cls.folder.wait_for_port(cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        cls.modem.close()

    def setUp(self):
        self.modem.mode = "ok"

    def login(self, user="alice"):
        client = VexoClient(self.port)
        self.assertEqual("@ OK \r\n", client.send("AUTH %s secret" % user))
        return client

    def log(self):
        path = os.path.join(self.folder.path, "logs", "vexo.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()

    def wait_for_log(self, text, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return
            time.sleep(0.1)
        self.fail("vexo.log never said %r:\n%s" % (text, self.log()[-3000:]))

    def queue_files(self):
        folder = os.path.join(self.folder.path, "queue", "vexo")
        return [n for n in os.listdir(folder) if not n.startswith(".")]

    def submit(self, client, number, text):
        reply = client.send("SEND %s %s" % (number, text))
        self.assertTrue(reply.startswith("* "), reply)
        self.assertEqual("@ OK send successed!\r\n", client.line())
        return reply[2:].strip()

    def test_login_and_commands(self):
        client = VexoClient(self.port)
        self.assertTrue(client.greeting.startswith("# ") and client.greeting.endswith(" VEXO ready\r\n"),
                        client.greeting)
        self.assertEqual("@ OK there \r\n", client.send("HELO there"))
        self.assertEqual("@ FAIL authorization first\r\n", client.send("SEND 123 abc"))
        self.assertEqual("@ ERR USER first\r\n", client.send("PASS secret"))
        self.assertEqual("@ OK\r\n", client.send("USER alice"))
        self.assertEqual("@ ERR syntax error\r\n", client.send("PASS"))
        self.assertEqual("@ OK \r\n", client.send("PASS secret"))
        self.assertEqual("@ ERR unimplemented\r\n", client.send("NOOP"))
        self.assertEqual("@ ERR unimplemented\r\n", client.send("PASS topsecret"))
        self.assertEqual("@ OK\r\n", client.send("LOGOUT"))
        self.assertTrue(client.closed())
        self.assertNotIn("topsecret", self.log())

        client = VexoClient(self.port)
        self.assertEqual("@ OK\r\n", client.send("USER alice"))
        self.assertEqual("@ FAIL authorization failed\r\n", client.send("PASS wrong"))
        self.assertTrue(client.closed())
        # The fifteenth line that is no command ends the session.
        client = VexoClient(self.port)
        for _ in range(14):
            self.assertEqual("@ FAIL authorization first\r\n", client.send("BOGUS"))
        self.assertEqual("@ OK\r\n", client.send("BOGUS"))
        self.assertTrue(client.closed())
        client = VexoClient(self.port)
        self.assertEqual("@ ERR command syntax error!\r\n", client.send("AUTH"))
        self.assertEqual("@ ERR command syntax error!\r\n", client.send("AUTH alice"))
        self.assertTrue(client.closed())

    def test_listener_binds_loopback_by_default(self):
        with open("/proc/net/tcp") as f:
            rows = [line.split() for line in f.readlines()[1:]]
        listening = [r[1] for r in rows if r[3] == "0A" and int(r[1].split(":")[1], 16) == self.port]
        self.assertEqual(["0100007F:%04X" % self.port], listening)

    def test_messages_reach_the_modem_as_pdus(self):
        client = self.login()
        self.submit(client, "+4915112345678", "@$_")
        text = "Привет, мир!"
        ucs2 = "{UCS2}" + base64.b64encode(text.encode("utf-16-le")).decode()
        self.submit(client, "0123456", ucs2)
        messages, pdus = self.modem.wait_for_numbers({"+4915112345678", "0123456"})
        self.assertEqual(("+4915112345678", "@$_", "Default_No_Compression"), messages["+4915112345678"])
        self.assertEqual(("0123456", text, "Unicode_No_Compression"), messages["0123456"])
        # Each PDU went after AT+CMGS with its length without the service centre octet.
        for pdu in pdus[-2:]:
            self.assertIn("AT+CMGS=%d" % (len(pdu) // 2 - 1), self.modem.commands)
        self.wait_for_log("[QUEUE] send message to +4915112345678 successfully")
        self.wait_for_log("[QUEUE] send message to 0123456 successfully")
        client.close()

    def test_echoing_and_splitting_modems(self):
        client = self.login()
        for mode, number in (("echo", "111"), ("split", "222")):
            self.modem.mode = mode
            self.submit(client, number, "hi")
            messages, _ = self.modem.wait_for_numbers({number})
            self.assertEqual((number, "hi"), messages[number][:2])
            self.wait_for_log("[QUEUE] send message to %s successfully" % number)
        client.close()

    def test_errors_are_retried_then_given_up(self):
        self.modem.mode = "error"
        client = self.login()
        before = len([p for p in self.modem.pdus if decode(p)[0] == "555"])
        queue_id = self.submit(client, "555", "retry")
        self.wait_for_log("[QUEUE] give up message to 555 after 3 failed attempts, Queue ID: " + queue_id)
        self.assertEqual(3, self.log().count("[QUEUE] send message to 555 failed (ERROR)"))
        self.assertEqual(3, len([p for p in self.modem.pdus if decode(p)[0] == "555"]) - before)
        self.assertNotIn(queue_id, self.queue_files())
        # A message service error ends the command at once, too.
        self.modem.mode = "cms"
        self.submit(client, "556", "x")
        self.wait_for_log("[QUEUE] send message to 556 failed (+CMS ERROR: 500)")
        self.wait_for_log("[QUEUE] give up message to 556")
        client.close()

    def set_active(self, active):
        self.folder.change_locked("system.cfg", lambda text: re.sub(r"<active>\d</active>",
                                                                    "<active>%d</active>" % active, text, count=1))

    def test_a_message_sent_while_the_service_is_off_waits_for_it(self):
        self.set_active(0)
        try:
            client = self.login()
            self.submit(client, "4444", "waited")
            client.close()
        finally:
            self.set_active(1)
        messages, _ = self.modem.wait_for_numbers({"4444"})
        self.assertEqual(("4444", "waited"), messages["4444"][:2])
        self.wait_for_log("[QUEUE] send message to 4444 successfully")

    def test_refusals(self):
        client = self.login()
        cases = [
            ("SEND 12ab hello", "@ ERR invalid receiver number\r\n"),
            ("SEND + hello", "@ ERR invalid receiver number\r\n"),
            ("SEND 1 hello", "@ ERR invalid receiver number\r\n"),
            ("SEND 123 two words", "@ ERR command syntax error!\r\n"),
            ("SEND 123", "@ ERR command syntax error!\r\n"),
            ("SEND 123 {UCS2}YQBi", "@ ERR command syntax error!\r\n"),
            ("SEND 123 " + "x" * 71, "@ ERR message more than maxinum word\r\n"),
            ("SEND 123 a\x01b", "@ ERR command syntax error!\r\n"),
            ("SEND 123 a\tb", "@ ERR command syntax error!\r\n"),
            ("SEND 123 a\x7fb", "@ ERR command syntax error!\r\n"),
            ("SEND 123 a\x1b[2Jb", "@ ERR command syntax error!\r\n"),
        ]
        for line, reply in cases:
            self.assertEqual(reply, client.send(line), line)
        # An over-long line gets an error; its tail never runs as a command.
        files = set(self.queue_files())
        self.assertEqual("@ ERR command line too long\r\n", client.send("X" * 512 + "SEND 123 tail"))
        self.assertEqual("@ OK x \r\n", client.send("HELO x"))
        self.assertEqual(files, set(self.queue_files()))
        client.close()
        # The account's right to send SMS.
        client = self.login("bob")
        self.assertEqual("@ FAIL sending sms not allowed\r\n", client.send("SEND 123 hello"))
        client.close()

    def test_stored_file_is_escaped_xml(self):
        self.modem.mode = "error"  # keeps the file a while
        client = self.login()
        queue_id = self.submit(client, "777", "a</content></info><x>&amp;")
        path = os.path.join(self.folder.path, "queue", "vexo", queue_id)
        with open(path, encoding="latin-1") as f:
            text = f.read()
        self.assertIn("<content>a&lt;/content&gt;&lt;/info&gt;&lt;x&gt;&amp;amp;</content>", text)
        self.assertIn("<sender>alice@example.test</sender>", text)
        self.assertEqual(0o600, os.stat(path).st_mode & 0o777)
        self.assertEqual(0o700, os.stat(os.path.dirname(path)).st_mode & 0o777)
        self.wait_for_log("[QUEUE] give up message to 777")
        client.close()

    def test_daily_maximum_holds_per_account(self):
        self.modem.mode = "error"  # nothing needs to reach the modem
        client = self.login("carol")
        for i in range(DAILY_MAXIMUM):
            self.submit(client, "8%03d" % i, "m")
        self.assertEqual("@ FAIL the count of sent upper the limit.\r\n", client.send("SEND 8999 m"))
        client.close()
        # Another session of the account counts the same day.
        client = self.login("carol")
        self.assertEqual("@ FAIL the count of sent upper the limit.\r\n", client.send("SEND 8999 m"))
        client.close()

    def test_password_guessing_is_slowed_on_loopback(self):
        # From an address of its own, so the other tests' logins are not delayed.
        times = []
        for attempt in range(5):
            client = VexoClient(self.port, source="127.0.0.2")
            started = time.monotonic()
            self.assertEqual("@ FAIL authorization failed\r\n", client.send("AUTH alice guess%d" % attempt))
            times.append(time.monotonic() - started)
            client.close()
        # The fourth attempt waits a second, the fifth two.
        self.assertGreaterEqual(times[3], 0.9)
        self.assertGreaterEqual(times[4], 1.9)


if __name__ == "__main__":
    unittest.main()
