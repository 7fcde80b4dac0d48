#!/usr/bin/python3
"""A session fuzzer for the real Dorvex: for each protocol (SMTP, POP3, IMAP,
FTP, admin requests) a generator makes sessions of commands, arguments of
edge lengths, AUTH exchanges, literals and mail data, mutates their bytes,
and plays them in lock-step against a server on loopback: one line, then its
reply. It counts lines left without a reply, replies nobody asked for,
replies that do not parse, an AUTH line past its limit answered with the
next prompt as if it had been taken, a session closed where a reply was owed (a close
after a reply that ends the session, SMTP's 421 or IMAP's BYE is none; one
before login that the service's log shows as giving way to a waiting
connection is none either), a session served and then refused, a server that
ends, and sanitizer reports in the server's output.

A short run with a fixed seed is part of the tests (test_session_fuzz.py);
longer runs by hand, for example against the sanitizer build:

    tests/e2e/sessionfuzz.py --sessions 20000 --seed 7 smtp pop3 imap ftp admin

and beside a flood of strangers on a service of few places, over TLS:

    tests/e2e/sessionfuzz.py --sessions 2000 --places 10 --flood 100 pop3ssl imapssl smtp

Each protocol gets a server of its own, made as the installation makes one.
Sessions come from random addresses of 127.0.0.0/8, so that the password
throttle and the per-address limits of one address do not decide the run.
"""
import argparse
import base64
import os
import random
import re
import socket
import ssl
import struct
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(__file__))
import dorvex  # noqa: E402
import floods  # noqa: E402

USER, PASSWORD = "u1", "secret"
USERS = ("u1", "u2", "u3", "u4")  # right logins spread over them: POP3 locks a maildrop per session
ROOT_PASSWORD = "rootpw"
REPLY_TIMEOUT = 20  # seconds a line may wait for its reply on a busy machine
# A connection may wait for a place this long beside a flood before its greeting.
GREETING_TIMEOUT = 60
# An AUTH exchange's line is read whole up to this many bytes; a longer one
# is refused whole, on every service.
MAX_AUTH_LINE = 12288
# Lengths around the limits of the readers: command lines, AUTH lines, base64
# fields of 64 and 128 bytes, IMAP literals and lines.
EDGES = (0, 1, 2, 59, 60, 61, 63, 64, 65, 82, 83, 84, 87, 88, 89, 127, 128, 129, 171, 172, 191, 192, 193,
         255, 256, 257, 509, 510, 511, 512, 513, 1023, 1024, 1025, 4095, 4096, 4097, 12286, 12287, 12288,
         12289, 16384, 65535, 65536, 65537)
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"runtime error:", b"ERROR: LeakSanitizer",
                   b"WARNING: ThreadSanitizer", b"AddressSanitizer:DEADLYSIGNAL")


# Replies after which the server ends the session by design.
CLOSING_REPLIES = (b"-ERR authorization failed", b"-ERR maildrop already locked", b"-ERR input too long",
                   b"-ERR malformed input", b"-ERR NTLM authenticate fail", b"NO LOGIN failed",
                   b"NO NTLM authenticate fail", b"530 Not logged in, authorization failed", b"234 ",
                   b"-ERR read error")


class Closed(Exception):
    pass


class Stats:
    """What the runs found; faults keep a few examples each."""

    FAULTS = ("no reply", "extra reply", "bad reply", "not closed after quit", "crash", "sanitizer",
              "fuzzer error", "connection failed", "no greeting", "closed without a reply", "served then refused",
              "over-long line taken")

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.examples = {}

    def add(self, what, example=None):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1
            if example is not None and len(self.examples.setdefault(what, [])) < 5:
                self.examples[what].append(example)

    def faults(self):
        return {k: v for k, v in self.counts.items() if k in self.FAULTS}

    def report(self):
        lines = ["  %-24s %d" % (k, v) for k, v in sorted(self.counts.items())]
        for what, examples in sorted(self.examples.items()):
            for example in examples:
                lines.append("  %s: %s" % (what, example))
        return "\n".join(lines)


def shown(data, limit=160):
    text = repr(bytes(data[:limit]))
    return text + ("...(%d bytes)" % len(data) if len(data) > limit else "")


class Wire:
    """A connection with a read buffer: lines, exact counts, and a look for
    bytes that came without being asked for."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise Closed(str(e))

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout()
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            raise
        except OSError as e:
            raise Closed(str(e))
        if not chunk:
            raise Closed("closed")
        self.buffer += chunk

    def line(self, deadline):
        while b"\n" not in self.buffer:
            self._fill(deadline)
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def exact(self, count, deadline):
        while len(self.buffer) < count:
            self._fill(deadline)
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def pending(self):
        """Bytes that are here now, unasked."""
        if self.buffer:
            return self.buffer
        try:
            self.sock.settimeout(0)
            chunk = self.sock.recv(65536)
        except (BlockingIOError, ssl.SSLWantReadError, socket.timeout):
            return b""
        except OSError:
            return b""
        self.buffer += chunk
        return self.buffer

    def rest(self, seconds):
        """Everything until the peer closes; None when it does not close in time."""
        deadline = time.monotonic() + seconds
        try:
            while True:
                self._fill(deadline)
        except Closed:
            data, self.buffer = self.buffer, b""
            return data
        except socket.timeout:
            return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def connect(port, source=None, tls=False):
    """A connection; Closed when the server closes it in the TLS handshake,
    as it does a connection it sends away before serving it."""
    sock = socket.socket()
    if source:
        sock.bind((source, 0))
    sock.settimeout(GREETING_TIMEOUT)
    sock.connect(("127.0.0.1", port))
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        try:
            sock = context.wrap_socket(sock)
        except (ssl.SSLError, ConnectionError, socket.timeout) as e:
            sock.close()
            raise Closed("in the TLS handshake: %s" % e)
    return Wire(sock)


def random_source(rng):
    return "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 256), rng.randrange(1, 255))


# ---------------------------------------------------------------- generators

class Step:
    """Bytes to send. kind: "cmd" a command line; "cont" the answer to a
    continuation, sent only when one came; "data" mail data after 354."""

    def __init__(self, data, kind="cmd", mutable=True, literal=None):
        self.data = data if isinstance(data, bytes) else data.encode("latin-1")
        self.kind = kind
        self.mutable = mutable
        self.literal = literal  # a continuation that begins with a literal of this many bytes
        self.tag = None


def b64(data):
    return base64.b64encode(data if isinstance(data, bytes) else data.encode("latin-1")).decode()


def text_of_length(rng, length, alphabet="abcdefghijklmnopqrstuvwxyz0123456789"):
    return "".join(rng.choice(alphabet) for _ in range(length))


def edge(rng):
    return rng.choice(EDGES)


def filler(rng, length):
    if length > 2048:  # cheap for long ones
        unit = "".join(rng.choice("ABCDEFGHIJKLMNOP0123456789") for _ in range(64))
        return (unit * (length // 64 + 1))[:length]
    return text_of_length(rng, length)


def to_line_length(rng, head, total):
    """head padded with filler so that the line without CR LF has total bytes."""
    return head + filler(rng, max(0, total - len(head)))


def secret_of(rng):
    """A password: the right one, or one of an edge length."""
    if rng.random() < 0.3:
        return PASSWORD
    return filler(rng, rng.choice((0, 1, 60, 61, 63, 64, 65, 66, 88, 128, 200, 600)))


def user_of(rng):
    return rng.choice((USER, USER, "postmaster", "nobody", "u1@example.test", "u1#example.test",
                       "U1", "", filler(rng, rng.choice((64, 65, 127, 128, 129, 200))),
                       "../u1", "u1\x01", "u1@" + filler(rng, 70)))


def ntlm_negotiate():
    # NEGOTIATE: signature, type 1, flags (unicode, NTLM, always sign), empty domain and workstation.
    return b"NTLMSSP\x00" + struct.pack("<II", 1, 0x00088207) + b"\x00" * 16


def ntlm_token(rng):
    choice = rng.random()
    if choice < 0.3:
        return b64(ntlm_negotiate())
    if choice < 0.5:
        token = bytearray(ntlm_negotiate())
        for _ in range(rng.randrange(1, 4)):
            token[rng.randrange(len(token))] = rng.randrange(256)
        return b64(bytes(token))
    if choice < 0.7:
        # AUTHENTICATE with random fields: offsets and lengths anywhere.
        body = b"NTLMSSP\x00" + struct.pack("<I", 3) + bytes(rng.randrange(256) for _ in range(rng.randrange(0, 120)))
        return b64(body)
    return rng.choice(("", "*", "=", filler(rng, edge(rng)), "T" * rng.choice((100, 2800, 3900, 13000))))


def auth_exchange(rng, mechanisms):
    """An AUTH command line (its keyword given by the caller) and its continuation steps."""
    mech = rng.choice(mechanisms)
    steps = []
    if mech == "LOGIN":
        initial = rng.random() < 0.3
        form = rng.random()
        # Now and then a line at the limit of an AUTH line, or past it.
        user = b64(user_of(rng)) if form < 0.6 else filler(rng, edge(rng)) if form < 0.7 else \
            filler(rng, rng.choice((MAX_AUTH_LINE, MAX_AUTH_LINE + 1, 16384, 65537)))
        words = ["LOGIN"] + ([user] if initial else [])
        if not initial:
            steps.append(Step(crlf(user), "cont"))
        steps.append(Step(crlf(b64(secret_of(rng)) if rng.random() < 0.9 else rng.choice(("*", "", filler(rng, edge(rng))))),
                          "cont"))
    elif mech == "PLAIN":
        message = "%s\0%s\0%s" % (rng.choice(("", USER, "other")), user_of(rng), secret_of(rng))
        encoded = b64(message) if rng.random() < 0.9 else filler(rng, edge(rng))
        if rng.random() < 0.4:
            words = ["PLAIN", encoded]
        else:
            words = ["PLAIN"]
            steps.append(Step(crlf(encoded), "cont"))
    elif mech == "NTLM":
        if rng.random() < 0.3:
            words = ["NTLM", ntlm_token(rng)]
        else:
            words = [rng.choice(("NTLM", "ntlm", "NTLMX"))]
            steps.append(Step(crlf(ntlm_token(rng)), "cont"))
        steps.append(Step(crlf(ntlm_token(rng)), "cont"))
    else:
        words = [mech]
    return words, steps


def user_pass_login(rng):
    """A right USER / PASS login, left as it is by the mutator."""
    return [Step(crlf("USER " + rng.choice(USERS)), mutable=False), Step(crlf("PASS " + PASSWORD), mutable=False)]


def crlf(text):
    return text + "\r\n"


def mutate(rng, data):
    """One to three byte-level changes of a command line; the line stays one
    line (no LF inside), so that it still asks for one reply."""
    body = bytearray(data[:-2] if data.endswith(b"\r\n") else data.rstrip(b"\n"))
    for _ in range(rng.randrange(1, 4)):
        op = rng.randrange(10)
        at = rng.randrange(len(body) + 1)
        if op == 0:
            body[at:at] = bytes([rng.choice((0, 13, 9, 32, 0x7F, 0x80, 0xC3, 0xFF, 0x1B, ord("{"), ord("}"),
                                             ord("\""), ord("("), ord("*"), ord("%"), ord("\\"), ord("<"),
                                             ord(">"), ord("&"), ord("="), ord("+")))])
        elif op == 1 and body:
            del body[at:at + rng.randrange(1, 8)]
        elif op == 2 and body:
            piece = body[at:at + rng.randrange(1, 32)]
            body[at:at] = piece * rng.randrange(1, 4)
        elif op == 3:
            body = body[:at]
        elif op == 4:
            body = bytearray(body.swapcase())
        elif op == 5:
            body[at:at] = filler(rng, edge(rng)).encode()
        elif op == 6:
            body = bytearray(b" " * rng.randrange(1, 4)) + body
        elif op == 7:
            body += b" " * rng.randrange(1, 4)
        elif op == 8 and body:
            body[rng.randrange(len(body))] = rng.randrange(1, 256)
        else:
            total = edge(rng)
            body = (body + filler(rng, max(0, total - len(body))).encode())[:max(total, 1)]
    body = body.replace(b"\n", b" ")
    ending = rng.choice((b"\r\n", b"\r\n", b"\r\n", b"\n", b"\r\r\n"))
    return bytes(body) + ending


class Dialect:
    name = ""
    tls = False
    close_codes = ()

    def service(self):
        return self.name

    def setup(self, folder):
        pass

    def session(self, rng):
        raise NotImplementedError


class Smtp(Dialect):
    name = "smtp"

    def addresses(self, rng):
        return rng.choice(("u1@example.test", "postmaster@example.test", "nobody@example.test", "x@remote.test",
                           "", "u1", "@", "\"a b\"@example.test", "@a.test,@b.test:u1@example.test",
                           filler(rng, rng.choice((63, 64, 65, 255, 256, 300))) + "@example.test",
                           "u1@" + filler(rng, 300), "u1@[127.0.0.1]"))

    def body(self, rng):
        lines = ["Subject: fuzz %d" % rng.randrange(1000000), ""]
        for _ in range(rng.randrange(0, 12)):
            lines.append(rng.choice(("..", ".x", "text", "", filler(rng, edge(rng)), "From: a@b",
                                     "Content-Type: multipart/mixed; boundary=b", "--b", "--b--",
                                     "=?utf-8?b?" + b64("x" * rng.randrange(80)) + "?=")))
        data = "\r\n".join(lines).encode() + b"\r\n"
        if rng.random() < 0.2:
            # Bare line ends inside the data; the data still ends in CR LF, so that the
            # "." line after it ends it.
            at = rng.randrange(len(data) - 1)
            data = data[:at] + rng.choice((b"\r", b"\n", b"\r\r", b"\n.\n")) + data[at:]
        return data + b".\r\n"

    def session(self, rng):
        steps = []
        if rng.random() < 0.8:
            steps.append(Step(crlf(rng.choice(("EHLO", "HELO", "ehlo")) + " " +
                                   rng.choice(("client.test", "", "[127.0.0.1]", filler(rng, 300))))))
        for _ in range(rng.randrange(1, 12)):
            kind = rng.randrange(14)
            if kind == 0:
                steps.append(Step(crlf("MAIL FROM:<%s>%s" % (self.addresses(rng),
                                                             rng.choice(("", " SIZE=%d" % rng.choice((0, 10, 2**31, 2**64)),
                                                                         " BODY=8BITMIME", " AUTH=<>"))))))
            elif kind in (1, 2):
                steps.append(Step(crlf("RCPT TO:<%s>" % self.addresses(rng))))
            elif kind == 3:
                steps.append(Step(crlf(rng.choice(("DATA", "data", "DATA x")))))
                steps.append(Step(self.body(rng), "data", mutable=False))
            elif kind == 4:
                words, conts = auth_exchange(rng, ("LOGIN", "PLAIN", "NTLM", "CRAM-MD5", "", "X" * 20))
                steps.append(Step(crlf(" ".join(["AUTH"] + words).rstrip())))
                steps.extend(conts)
            elif kind == 5:
                steps.append(Step(crlf(rng.choice(("RSET", "NOOP", "HELP", "VRFY u1", "EXPN postmaster",
                                                   "ETRN example.test", "TURN", "BDAT 10", "NOOP x")))))
            elif kind == 6:
                steps.append(Step(crlf(to_line_length(rng, rng.choice(("NOOP ", "MAIL FROM:<", "RCPT TO:<", "HELO ",
                                                                       "AUTH PLAIN ", "X")), edge(rng)))))
            elif kind == 7:
                steps.append(Step(crlf(rng.choice(("", " ", "\t", "\x00", "XYZZY")))))
            elif kind == 8:
                steps.append(Step(crlf("AUTH PLAIN " + b64("\0%s\0%s" % (rng.choice(USERS), PASSWORD)))))
            else:
                steps.append(Step(crlf(rng.choice(("EHLO x", "MAIL FROM:<u1@example.test>",
                                                   "RCPT TO:<u1@example.test>", "RSET", "NOOP")))))
        return steps

    def read_reply(self, wire, step, deadline):
        lines = []
        while True:
            line = wire.line(deadline)
            lines.append(line)
            if not re.match(rb"^\d{3}[ -]", line) and not re.match(rb"^\d{3}\r?\n$", line):
                return lines, "bad"
            if line[3:4] != b"-":
                break
        code = lines[-1][:3]
        if step.kind == "data" and code == b"451":
            # A bare line end in the data: 451, then the session ends with 421.
            lines.append(wire.line(deadline))
        if code in (b"334", b"354"):
            return lines, "cont"
        if code in (b"221", b"421") or lines[-1][:3] == b"421":
            return lines, "close"
        return lines, "final"

    def quit(self):
        return b"QUIT\r\n"

    def continuation(self, rng, last):
        return Step(crlf(b64(secret_of(rng))), "cont")


class Pop3(Dialect):
    name = "pop3"

    def session(self, rng):
        steps = []
        if rng.random() < 0.5:  # most of what follows needs a login
            steps += user_pass_login(rng)
        for _ in range(rng.randrange(1, 12)):
            kind = rng.randrange(12)
            if kind == 0:
                steps.append(Step(crlf("USER " + user_of(rng))))
                steps.append(Step(crlf("PASS " + secret_of(rng))))
            elif kind == 1:
                words, conts = auth_exchange(rng, ("LOGIN", "PLAIN", "NTLM", "CRAM-MD5"))
                steps.append(Step(crlf(" ".join(["AUTH"] + words))))
                steps.extend(conts)
            elif kind == 2:
                steps.append(Step(crlf("APOP %s %s" % (user_of(rng), rng.choice(("", "0" * 32, filler(rng, 32)))))))
            elif kind in (3, 4, 5):
                steps.append(Step(crlf(rng.choice(("STAT", "LIST", "LIST 1", "LIST 0", "LIST 99999999999999999999",
                                                   "UIDL", "UIDL 1", "RETR 1", "RETR x", "TOP 1 0", "TOP 1 -1",
                                                   "TOP 1 4294967296", "DELE 1", "RSET", "NOOP", "LAST", "CAPA",
                                                   "AUTH", "TOPX 1 2", "USERX u1")))))
            elif kind == 6:
                steps.append(Step(crlf(to_line_length(rng, rng.choice(("NOOP ", "USER ", "PASS ", "AUTH LOGIN ",
                                                                       "X")), edge(rng)))))
            elif kind == 7:
                steps.append(Step(crlf(rng.choice(("", " ", "XYZZY", "\x00")))))
            else:
                steps.append(Step(crlf("USER " + rng.choice(USERS))))
                steps.append(Step(crlf("PASS " + PASSWORD)))
        return steps

    MULTI = ("CAPA", "RETR", "TOP")

    def multi_line(self, sent):
        text = sent.rstrip(b"\r\n").decode("latin-1")
        word = text[:4].upper()
        blank = text.find(" ")
        argument = text[blank + 1:].strip(" ") if blank >= 0 else ""
        if word.startswith("TOP") or word in ("CAPA", "RETR"):
            return True
        if word in ("LIST", "UIDL"):
            return argument == ""
        return word == "AUTH" and argument == ""

    def read_reply(self, wire, step, deadline):
        first = wire.line(deadline)
        if first.startswith(b"+ "):
            return [first], "cont"
        if not (first.startswith(b"+OK") or first.startswith(b"-ERR")):
            return [first], "bad"
        lines = [first]
        if first.startswith(b"+OK") and step.kind == "cmd" and self.multi_line(step.data):
            while True:
                line = wire.line(deadline)
                lines.append(line)
                if line in (b".\r\n", b".\n"):
                    break
        return lines, "final"

    def quit(self):
        return b"QUIT\r\n"

    def continuation(self, rng, last):
        return Step(crlf(b64(secret_of(rng))), "cont")


LITERAL = re.compile(rb"\{(\d+)\}\r?\n$")
NON_SYNC_LITERAL = re.compile(rb"\{(\d+)\+\} *\r?\n$")


class Imap(Dialect):
    name = "imap4"

    def __init__(self):
        self.counter = 0

    def tag(self, rng):
        self.counter += 1
        return "a%d" % self.counter

    def astring(self, rng, value):
        form = rng.randrange(4)
        if form == 0:
            return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')
        if form == 1 and value and " " not in value and all(c.isalnum() or c in "@.#_-" for c in value):
            return value
        return None  # a literal

    def args_with_literals(self, rng, head, values):
        """Steps of a command whose arguments may go as literals: the line up to
        each literal, then the literal and the rest as continuations."""
        steps = []
        line = head
        literal = None
        for value in values:
            quoted = self.astring(rng, value)
            if quoted is not None:
                line += " " + quoted
                continue
            size = len(value.encode("latin-1"))
            announced = size if rng.random() < 0.9 else rng.choice((0, 4294967296, -1, 99999999999))
            steps.append(Step(crlf(line + " {%s}" % announced), "cmd" if not steps else "cont",
                              mutable=not steps, literal=literal))
            literal = size
            line = value
        steps.append(Step(crlf(line), "cmd" if not steps else "cont", mutable=not steps, literal=literal))
        return steps

    def session(self, rng):
        steps = []
        if rng.random() < 0.5:  # most of what follows needs a login
            steps.append(Step(crlf("%s LOGIN %s %s" % (self.tag(rng), rng.choice(USERS), PASSWORD)), mutable=False))
        for _ in range(rng.randrange(1, 12)):
            tag = self.tag(rng)
            kind = rng.randrange(14)
            if kind in (0, 1):
                steps += self.args_with_literals(rng, tag + " LOGIN", [user_of(rng), secret_of(rng)])
            elif kind == 2:
                steps += self.args_with_literals(rng, tag + " LOGIN", [rng.choice(USERS), PASSWORD])
            elif kind == 3:
                mech = rng.choice(("LOGIN", "NTLM", "PLAIN", "login", "X"))
                steps.append(Step(crlf("%s AUTHENTICATE %s" % (tag, mech))))
                if mech.upper() == "LOGIN":
                    steps.append(Step(crlf(b64(user_of(rng))), "cont"))
                    steps.append(Step(crlf(b64(secret_of(rng))), "cont"))
                else:
                    steps.append(Step(crlf(ntlm_token(rng)), "cont"))
                    steps.append(Step(crlf(ntlm_token(rng)), "cont"))
            elif kind in (4, 5, 6):
                steps.append(Step(crlf(tag + " " + rng.choice((
                    "CAPABILITY", "NOOP", "SELECT INBOX", "EXAMINE INBOX", "LIST \"\" *", "LSUB \"\" *",
                    "STATUS INBOX (MESSAGES UIDNEXT)", "FETCH 1:* (FLAGS BODY[HEADER] BODYSTRUCTURE ENVELOPE)",
                    "FETCH 1 BODY[]<0.10>", "UID FETCH 1:* RFC822.SIZE", "SEARCH ALL", "SEARCH TEXT x",
                    "UID SEARCH 1:4294967295", "STORE 1 +FLAGS (\\Seen)", "COPY 1:* Sent", "EXPUNGE", "CLOSE",
                    "CREATE f%d" % rng.randrange(5), "DELETE f%d" % rng.randrange(5), "RENAME f1 f2",
                    "SUBSCRIBE INBOX", "CHECK", "GETQUOTAROOT INBOX", "NAMESPACE", "ID NIL", "UNSELECT",
                    "FETCH 0 FLAGS", "FETCH 4294967296 FLAGS", "FETCH * (BODY.PEEK[1.2.3.MIME])",
                    "SEARCH OR (OR 1 2) (NOT 3)", "LIST \"\" \"%s\"" % filler(rng, edge(rng)))))))
            elif kind == 7:
                size = rng.choice((0, 1, 10, 100, 4096, 65536, 70000))
                message = ("Subject: f\r\n\r\n" + filler(rng, size))[:max(size, 0)]
                steps.append(Step(crlf("%s APPEND %s (\\Seen) {%d}" % (tag, rng.choice(("INBOX", "Sent", "nope")),
                                                                        len(message)))))
                steps.append(Step(crlf(message), "cont", mutable=False, literal=len(message)))
            elif kind == 8:
                steps.append(Step(crlf(tag + " IDLE")))
                steps.append(Step(crlf(rng.choice(("DONE", "done", "DONEX", "x"))), "cont"))
            elif kind == 9:
                steps.append(Step(crlf(to_line_length(rng, tag + " " + rng.choice(("NOOP ", "LOGIN ", "SELECT ", "")),
                                                      edge(rng)))))
            elif kind == 10:
                steps.append(Step(crlf(rng.choice(("", " ", tag, "* NOOP", "+ x", "(x", tag + " UNKNOWN")))))
            else:
                steps.append(Step(crlf(tag + " " + rng.choice(("LOGIN u1 secret", "SELECT INBOX", "NOOP",
                                                               "FETCH 1:* FLAGS")))))
        return steps

    def tag_of(self, sent):
        first = sent.lstrip(b" ").split(b" ", 1)[0].rstrip(b"\r\n")
        return first if first and first not in (b"*", b"+") else None

    def read_reply(self, wire, step, deadline):
        tag = step.tag
        lines = []
        bye = False
        while True:
            try:
                line = wire.line(deadline)
            except Closed:
                if bye:
                    return lines, "close"
                raise
            # A literal in the reply: its bytes, then the rest of the line.
            while LITERAL.search(line) and not line.startswith(b"+"):
                size = int(LITERAL.search(line).group(1))
                line += wire.exact(size, deadline) + wire.line(deadline)
            lines.append(line)
            if line.startswith(b"+"):
                return lines, "cont"
            if tag and line.startswith(tag + b" "):
                return lines, "close" if bye else "final"
            if line.startswith(b"* BAD"):
                return lines, "final"
            if line.startswith(b"* BYE"):
                bye = True  # the completion of LOGOUT may follow, or the close
                continue
            if re.match(rb"^[^ *+][^ ]* (OK|NO|BAD)\b", line):
                # A completion under the tag as the server read a mangled line.
                return lines, "close" if bye else "final"
            if not line.startswith(b"* "):
                return lines, "bad"

    def quit(self):
        return b"z LOGOUT\r\n"

    def continuation(self, rng, last):
        if LITERAL.search(last):
            return Step(b"\r\n", "cont", literal=0)
        return Step(crlf(b64(secret_of(rng))), "cont")

    def fit_literal(self, step, last):
        """The planned literal cut or padded to the size the line before
        announced (which the mutations may have changed); None when that is
        more than a fuzzer sends."""
        match = LITERAL.search(last)
        if not match or step.literal is None:
            return step
        size = int(match.group(1))
        if size > 1 << 20:
            return None
        literal, rest = step.data[:step.literal], step.data[step.literal:]
        literal = (literal + b"x" * size)[:size]
        return Step(literal + rest, "cont", literal=size)


class Ftp(Dialect):
    name = "ftp"

    def session(self, rng):
        steps = []
        if rng.random() < 0.5:  # most of what follows needs a login
            steps += user_pass_login(rng)
        for _ in range(rng.randrange(1, 12)):
            kind = rng.randrange(12)
            if kind in (0, 1):
                steps.append(Step(crlf("USER " + user_of(rng))))
                steps.append(Step(crlf("PASS " + secret_of(rng))))
            elif kind in (2, 3):
                steps.append(Step(crlf("USER " + rng.choice(USERS))))
                steps.append(Step(crlf("PASS " + PASSWORD)))
            elif kind in (4, 5):
                steps.append(Step(crlf(rng.choice(("PASV", "EPSV", "PORT 127,0,0,1,4,1", "EPRT |1|127.0.0.1|1025|",
                                                   "PORT 10,0,0,1,4,1")))))
                steps.append(Step(crlf(rng.choice(("LIST", "NLST", "LIST -la", "RETR f%d" % rng.randrange(3),
                                                   "STOR f%d" % rng.randrange(3), "APPE f1", "RETR ../../service.cfg",
                                                   "LIST ../..", "STOR ../escape")))))
            elif kind in (6, 7):
                steps.append(Step(crlf(rng.choice(("PWD", "CWD /", "CWD ..", "CWD d1", "CDUP", "MKD d1", "RMD d1",
                                                   "DELE f1", "RNFR f1", "RNTO f2", "SIZE f1", "MDTM f1", "TYPE I",
                                                   "TYPE A", "TYPE X", "MODE S", "STRU F", "REST 10", "REST -1",
                                                   "NOOP", "SYST", "FEAT", "OPTS UTF8 ON", "HELP", "STAT", "ABOR",
                                                   "ALLO 10", "SITE CHMOD 777 f1", "ACCT x", "AUTH TLS", "PBSZ 0",
                                                   "PROT P", "MKD " + filler(rng, 300), "CWD ../../..")))))
            elif kind == 8:
                steps.append(Step(crlf(to_line_length(rng, rng.choice(("NOOP ", "USER ", "PASS ", "CWD ", "X")),
                                                      edge(rng)))))
            else:
                steps.append(Step(crlf(rng.choice(("", " ", "XYZZY", "\x00")))))
        return steps

    def read_reply(self, wire, step, deadline):
        lines = []
        block = None
        while True:
            line = wire.line(deadline)
            lines.append(line)
            if block is not None:
                if line.startswith(block + b" "):
                    block = None
                else:
                    continue
            elif re.match(rb"^\d{3}-", line):
                block = line[:3]
                continue
            elif not re.match(rb"^\d{3}( |\r?\n)", line):
                return lines, "bad"
            code = line[:3]
            if code.startswith(b"1"):
                continue  # preliminary: the final reply follows
            if code in (b"221", b"421"):
                return lines, "close"
            return lines, "final"

    def quit(self):
        return b"QUIT\r\n"

    def continuation(self, rng, last):
        return None


class DataLink(threading.Thread):
    """The client side of a passive FTP data connection: reads what comes, or
    sends some bytes for a store."""

    def __init__(self, port, upload):
        super().__init__(daemon=True)
        self.port, self.upload = port, upload
        self.ready = threading.Event()

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=REPLY_TIMEOUT) as sock:
                self.ready.wait(REPLY_TIMEOUT)
                if self.upload is not None:
                    sock.sendall(self.upload)
                else:
                    while sock.recv(65536):
                        pass
        except OSError:
            pass


ADMIN_READS = ("1031015", "1041015", "1051015", "1061015", "1071015", "11615", "12213", "1191015", "10213")


class Admin(Dialect):
    name = "admin"
    tls = True

    def __init__(self):
        self.key = ""

    def request(self, rng):
        command = rng.choice(ADMIN_READS + ("1041112", "12", "1234", "123456", "10a", "999", "9991010",
                                            "100", "101", ""))
        fields = "".join("<%s>%s</%s>\r\n" % (n, v, n) for n, v in rng.sample((
            ("domain", "example.test"), ("name", "u1"), ("pageno", "1"), ("pagesize", str(rng.choice((0, 1, 2**31)))),
            ("username", "root"), ("password", rng.choice((ROOT_PASSWORD, "x", filler(rng, 65)))),
            ("description", "a &amp; b"), ("x", filler(rng, edge(rng)))), rng.randrange(0, 4)))
        key = "<cryptkey>%s</cryptkey>\r\n" % (self.key if rng.random() < 0.9 else filler(rng, 40))
        inner = "<command>%s</command>\r\n%s%s" % (command, fields, key)
        form = rng.randrange(16)
        if form == 0:
            text = "</x><protocol>\r\n" + inner + "</protocol>\r\n"
        elif form == 1:
            text = "<protocol>\r\n" + inner + "</x></protocol>\r\n"
        elif form == 2:
            text = "<protocol>\r\n" + inner + "</protocol>\r\n</x>"
        elif form == 3:
            text = "<protocol>\r\n" + inner + "<a>" * rng.choice((5, 31, 32, 33, 200)) + "</protocol>\r\n"
        elif form == 4:
            text = rng.choice(("\ufeff", "<?xml version=\"1.0\"?>", "<!DOCTYPE protocol>", "<!-- c -->", "x",
                               "<![CDATA[", "<?pi", "\x00")) + "<protocol>\r\n" + inner + "</protocol>\r\n"
        elif form == 5:
            text = "<protocol>\r\n" + inner + rng.choice(("&unknown;", "&#0;", "&#x110000;", "&#99999999999;",
                                                         "<a b=\"1\" b=\"2\"/>", "<a:b/>", "<1/>", "<a", "<",
                                                         "<!-->", "]]>", "<a>\xff\xfe</a>")) + "</protocol>\r\n"
        elif form == 6:
            text = "<protocol>" * rng.randrange(1, 4) + inner + "</protocol>\r\n"
        elif form == 7:
            text = "<protocol/>" + inner + "</protocol>\r\n"
        elif form == 8:
            text = "</protocol>"
        else:
            text = "<protocol>\r\n" + inner + "</protocol>\r\n"
        data = text.encode("utf-8", "surrogateescape")
        if rng.random() < 0.4:
            data = mutate(rng, data)
        if not data.rstrip().endswith(b"</protocol>"):
            data += b"</protocol>\r\n"  # the request must end, or the server waits for more
        return data

    def login(self, port):
        wire = connect(port, tls=True)
        try:
            wire.send(("<protocol>\r\n<command>100</command>\r\n<username>root</username>\r\n<password>%s"
                       "</password>\r\n<version>4.50626</version>\r\n</protocol>\r\n" % ROOT_PASSWORD).encode())
            reply = wire.rest(REPLY_TIMEOUT) or b""
        finally:
            wire.close()
        match = re.search(rb"<cryptkey>([^<]*)</cryptkey>", reply)
        self.key = match.group(1).decode() if match else ""


# ---------------------------------------------------------------- the runner

def last_words(wire):
    """What the server said before it closed: the bytes still to be read."""
    said = wire.buffer
    try:
        wire.sock.settimeout(2)
        while True:
            chunk = wire.sock.recv(65536)
            if not chunk:
                break
            said += chunk
    except OSError:
        pass
    return said


class Fuzzer:
    def __init__(self, dialect, port, stats, seed, process_alive):
        self.dialect, self.port, self.stats, self.seed = dialect, port, stats, seed
        self.process_alive = process_alive
        self.done = 0
        self.lock = threading.Lock()
        # Each session's address, and (address, fault, example) for each
        # close that a reply was owed before: a fault unless the service's
        # log says the server sent that session away for a waiting one.
        self.sources = []
        self.closes = []

    def closed(self, source, fault, example):
        with self.lock:
            self.closes.append((source, fault, example))

    def says_goodbye(self, data):
        """Whether data is the server ending the session, which it may do
        unasked: SMTP's and FTP's 421, IMAP's BYE."""
        return data.startswith(b"421") if isinstance(self.dialect, (Smtp, Ftp)) else \
            data.startswith(b"* BYE") if isinstance(self.dialect, Imap) else False

    def judge_closes(self, log):
        """The closes and sessions without a greeting that the service's log
        does not explain as sent away (given way to a waiting connection, or
        refused at once); and a session that was served and then refused."""
        gave = set(re.findall(r"a connection from (\S+) that had not logged in gave its place", log))
        refused = set(re.findall(r"attatch maximum limit\. \( (\S+) \)", log))
        served = set(re.findall(r"Connect from ([0-9.]+)", log))
        for source, fault, example in self.closes:
            if source in gave or (fault == "no greeting" and source in refused and source not in served):
                self.stats.add("sent away for a waiting connection")
            else:
                self.stats.add(fault, "%s from %s" % (example, source))
        for source in sorted(set(self.sources) & served & refused):
            self.stats.add("served then refused", source)

    def run_admin(self, rng):
        dialect = self.dialect
        data = dialect.request(rng)
        login = b"<command>100</command>" in data
        wire = connect(self.port, None if not login else random_source(rng), tls=True)
        try:
            wire.send(data)
            reply = wire.rest(REPLY_TIMEOUT + 10)
        finally:
            wire.close()
        if reply is None:
            self.stats.add("no reply", "admin request " + shown(data))
        elif not reply:
            self.stats.add("no reply", "admin request closed without reply " + shown(data))
        elif reply.count(b"</protocol>") + reply.count(b"<protocol/>") != 1:
            self.stats.add("extra reply" if reply.count(b"</protocol>") > 1 else "bad reply",
                           shown(data) + " -> " + shown(reply))
        else:
            self.stats.add("replies")
            if b"You don't login" in reply:
                # A logout among the requests ended the session: a new one.
                self.stats.add("admin refused: no session")
                with self.lock:
                    self.dialect.login(self.port)
        self.stats.add("lines")

    def run_session(self, rng):
        dialect = self.dialect
        steps = dialect.session(rng)
        for step in steps:
            if step.mutable and step.kind != "data" and rng.random() < 0.25:
                step.data = mutate(rng, step.data)
        source = random_source(rng)
        with self.lock:
            self.sources.append(source)
        try:
            wire = connect(self.port, source, tls=dialect.tls)
        except Closed as e:
            self.closed(source, "no greeting", "%s: %s" % (dialect.name, e))
            return
        deadline = lambda: time.monotonic() + REPLY_TIMEOUT  # noqa: E731
        try:
            try:
                greeting = time.monotonic() + GREETING_TIMEOUT
                if isinstance(dialect, Imap):
                    wire.line(greeting)
                else:
                    dialect.read_reply(wire, Step(b"", "cmd"), greeting)
            except (Closed, socket.timeout) as e:
                self.closed(source, "no greeting", "%s: %r" % (dialect.name, e))
                return
            state = "final"
            last = b""
            current_tag = None
            previous = b""
            link = None
            queue = list(steps)
            while queue:
                step = queue.pop(0)
                if step.kind == "data" and state != "data":
                    continue
                if step.kind == "cont" and state != "cont":
                    continue
                if state == "cont" and step.kind == "cmd":
                    # The server waits for an answer the session has none of: make one.
                    made = dialect.continuation(rng, last)
                    if made is None:
                        self.stats.add("sessions cut (huge literal)")
                        return
                    queue.insert(0, step)
                    step = made
                if state == "data" and step.kind != "data":
                    step = Step(b".\r\n", "data")
                if state == "cont" and isinstance(dialect, Imap):
                    step = dialect.fit_literal(step, last)
                    if step is None:
                        self.stats.add("sessions cut (huge literal)")
                        return
                if step.kind == "cmd":
                    current_tag = dialect.tag_of(step.data) if isinstance(dialect, Imap) else None
                step.tag = current_tag
                unasked = wire.pending()
                if unasked:
                    if self.says_goodbye(unasked):
                        self.stats.add("closed by the server")
                    else:
                        self.stats.add("extra reply", "%s before %s: %s" % (dialect.name, shown(step.data, 60),
                                                                            shown(unasked)))
                    return
                if isinstance(dialect, Ftp) and link is not None and step.kind == "cmd":
                    word = step.data[:4].upper()
                    link.upload = filler(rng, rng.randrange(0, 70000)).encode() if word in (b"STOR", b"APPE") else None
                    link.ready.set()
                wire.send(step.data)
                self.stats.add("lines")
                literal_plus = NON_SYNC_LITERAL.search(step.data) if isinstance(dialect, Imap) else None
                if literal_plus and int(literal_plus.group(1)) <= 1 << 20:
                    # A non-synchronizing literal (RFC 7888), which the server takes: its bytes follow at once.
                    wire.send(b"x" * int(literal_plus.group(1)) + b"\r\n")
                last = step.data
                try:
                    lines, kind = dialect.read_reply(wire, step, deadline())
                except socket.timeout:
                    self.stats.add("no reply", "%s: %s after %s" % (dialect.name, shown(step.data),
                                                                   shown(b"".join(s.data for s in steps), 400)))
                    return
                except Closed:
                    # A failed login ends the session on POP3, IMAP and FTP; any other
                    # line is owed a reply.
                    if any(mark in previous for mark in CLOSING_REPLIES):
                        self.stats.add("closed after a failed login")
                    else:
                        self.closed(source, "closed without a reply", "%s: %s after %s" % (
                            dialect.name, shown(step.data, 80), shown(previous, 80)))
                    return
                self.stats.add("replies")
                previous = b"".join(lines)
                if step.kind == "cont" and step.literal is None and kind == "cont" and \
                        len(step.data.rstrip(b"\r\n")) > MAX_AUTH_LINE:
                    # Asked for the next line as if this one had been taken.
                    self.stats.add("over-long line taken", "%s: %s -> %s" % (dialect.name, shown(step.data, 60),
                                                                             shown(previous)))
                if kind == "bad":
                    self.stats.add("bad reply", "%s: %s -> %s" % (dialect.name, shown(step.data), shown(b"".join(lines))))
                    return
                if kind == "close":
                    self.stats.add("closed by the server")
                    return
                if isinstance(dialect, Smtp) and kind == "cont" and lines[-1].startswith(b"354"):
                    kind = "data"
                if isinstance(dialect, Ftp):
                    if link is not None:
                        link.ready.set()
                        link = None
                    match = re.search(rb"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", lines[-1]) or \
                        re.search(rb"^229 .*\(\|\|\|(\d+)\|\)", lines[-1])
                    if match:
                        groups = [int(g) for g in match.groups()]
                        port = groups[0] if len(groups) == 1 else groups[4] * 256 + groups[5]
                        if len(groups) == 1 or groups[0] == 127:
                            link = DataLink(port, None)
                            link.start()
                state = kind
            if link is not None:
                link.ready.set()
            if state in ("cont", "data"):
                return  # the session ends mid-exchange: nothing more to count
            # The end: one reply to the closing command, then the close itself.
            unasked = wire.pending()
            if unasked:
                # Sent away while it waited for the closing command: a goodbye, not an extra reply.
                if not self.says_goodbye(unasked):
                    self.stats.add("extra reply", "%s at the end: %s" % (dialect.name, shown(unasked)))
                return
            quit = Step(dialect.quit(), "cmd")
            quit.tag = b"z"
            step = quit
            wire.send(quit.data)
            try:
                lines, kind = dialect.read_reply(wire, quit, deadline())
            except socket.timeout:
                self.stats.add("no reply", "%s: the closing command" % dialect.name)
                return
            except Closed:
                if any(mark in previous for mark in CLOSING_REPLIES):
                    self.stats.add("closed after a failed login")
                else:
                    self.closed(source, "closed without a reply", "%s: the closing command after %s" % (
                        dialect.name, shown(previous, 80)))
                return
            rest = wire.rest(REPLY_TIMEOUT)
            if rest is None:
                self.stats.add("not closed after quit", dialect.name)
            elif rest.strip():
                self.stats.add("extra reply", "%s after the closing reply: %s" % (dialect.name, shown(rest)))
        except Closed:
            # A line could not go: the server had closed. Owed a reply unless
            # it ended the session with a word first.
            said = last_words(wire)
            if any(mark in said or mark in previous for mark in CLOSING_REPLIES):
                self.stats.add("closed after a failed login")
            elif self.says_goodbye(said):
                self.stats.add("closed by the server")
            else:
                self.closed(source, "closed without a reply", "%s: %s could not go after %s" % (
                    dialect.name, shown(step.data, 80), shown(previous, 80)))
        finally:
            wire.close()

    def worker(self, index, count):
        rng = random.Random("%s-%s-%d" % (self.seed, self.dialect.name, index))
        for _ in range(count):
            if not self.process_alive():
                return
            try:
                if isinstance(self.dialect, Admin):
                    self.run_admin(rng)
                else:
                    self.run_session(rng)
            except (Closed, OSError) as e:
                self.stats.add("connection failed", "%s: %s" % (self.dialect.name, e))
            except Exception:  # a fault of the fuzzer: shown, and the run goes on
                self.stats.add("fuzzer error", traceback.format_exc(limit=4))
            self.stats.add("sessions")


class FuzzServer:
    """A program folder for one protocol's run: the mail domain with u1,
    root as administrator, DNS answered by nobody on loopback."""

    def __init__(self, service, places):
        self.folder = dorvex.ProgramFolder()
        self.ports = {"admin": dorvex.free_port()}
        if service != "admin":
            self.ports[service] = dorvex.free_port()
        self.folder.write_service_cfg(self.ports)
        if places:
            self.folder.change_element("service.cfg", "database/service",
                                       lambda inner: inner.replace("<maxconnectnum>50</maxconnectnum>",
                                                                   "<maxconnectnum>%d</maxconnectnum>" % places))
        dorvex.write_mail_domain(self.folder, list(USERS))
        dorvex.write_admin_users(self.folder, root_password=ROOT_PASSWORD)
        self.folder.set_children("system.cfg", "database/advanced/dnssetup",
                                 "<dnstype>0</dnstype>\n<dnsip>127.0.0.1</dnsip>")
        self.output = os.path.join(self.folder.path, "dorvex.out")
        self.folder.serve(self.ports.values(), output="dorvex.out")
        self.port = self.ports[service]

    def alive(self):
        return self.folder.process.poll() is None

    def sanitizer_report(self):
        with open(self.output, "rb") as f:
            text = f.read()
        for mark in SANITIZER_MARKS:
            at = text.find(mark)
            if at >= 0:
                return text[max(0, at - 200):at + 3000].decode(errors="replace")
        return None

    def stop(self):
        self.folder.stop()
        return self.folder.process.returncode

    def cleanup(self):
        self.folder.cleanup()


class SmtpTls(Smtp):
    tls = True

    def service(self):
        return "smtpssl"


class Pop3Tls(Pop3):
    tls = True

    def service(self):
        return "pop3ssl"


class ImapTls(Imap):
    tls = True

    def service(self):
        return "imap4ssl"


DIALECTS = {"smtp": Smtp, "pop3": Pop3, "imap": Imap, "ftp": Ftp, "admin": Admin, "smtpssl": SmtpTls,
            "pop3ssl": Pop3Tls, "imapssl": ImapTls}
LOGS = {"smtp": "smtp.log", "smtpssl": "smtpssl.log", "pop3": "pop3.log", "pop3ssl": "pop3ssl.log",
        "imap4": "imap.log", "imap4ssl": "imapssl.log", "ftp": "ftp.log", "admin": "admin.log"}


def fuzz(protocol, sessions, seed, workers=6, places=0, keep=False, flood=0):
    """Runs sessions of one protocol against a server of its own, beside
    flood strangers that hold idle connections and connect again 0.1 s
    after theirs are closed; the Stats."""
    dialect = DIALECTS[protocol]()
    stats = Stats()
    server = FuzzServer(dialect.service(), places)
    try:
        if isinstance(dialect, Admin):
            dialect.login(server.port)
        fuzzer = Fuzzer(dialect, server.port, stats, seed, server.alive)
        share = [sessions // workers + (1 if i < sessions % workers else 0) for i in range(workers)]
        threads = [threading.Thread(target=fuzzer.worker, args=(i, share[i]), daemon=True) for i in range(workers)]
        # The strangers come from 127.0.x.y, where no session of the fuzzer does.
        strangers = ["127.0.%d.%d" % (100 + i // 250, i % 250 + 1) for i in range(flood)]
        with floods.Churn(server.port, strangers):
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        if not server.alive():
            stats.add("crash", "%s: the server ended with %s" % (protocol, server.folder.process.returncode))
        else:
            status = server.stop()
            if status != 0:
                stats.add("crash", "%s: the server's stop ended with %s" % (protocol, status))
        fuzzer.judge_closes(server.folder.read("logs/" + LOGS[dialect.service()]))
        report = server.sanitizer_report()
        if report:
            stats.add("sanitizer", report)
    finally:
        if keep:
            print("program folder kept: " + server.folder.path)
            server.folder.stop()
        else:
            server.cleanup()
    return stats


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("protocols", nargs="*", default=list(DIALECTS), choices=list(DIALECTS) + [[]])
    parser.add_argument("--sessions", type=int, default=2000, help="sessions (admin: requests) per protocol")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--workers", type=int, default=6, help="sessions at once")
    parser.add_argument("--places", type=int, default=0, help="connection places of the service (0: as installed)")
    parser.add_argument("--flood", type=int, default=0, help="strangers churning beside the sessions")
    parser.add_argument("--keep", action="store_true", help="keep the program folders")
    args = parser.parse_args()
    failed = False
    for protocol in args.protocols:
        started = time.monotonic()
        stats = fuzz(protocol, args.sessions, args.seed, args.workers, args.places, args.keep, args.flood)
        print("%s: %d sessions in %.0f s" % (protocol, stats.counts.get("sessions", 0), time.monotonic() - started))
        print(stats.report(), flush=True)
        failed = failed or bool(stats.faults())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
