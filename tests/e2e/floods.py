"""Clients of the admission tests and bench: strangers that hold or churn
connections, and right users who log in, each from an address of the loopback
network of its own (127.0.x.y outside 127.0.0.x, which the per-address rules
apply to)."""
import ftplib
import heapq
import imaplib
import poplib
import random
import select
import selectors
import smtplib
import socket
import ssl
import threading
import time

UNVERIFIED = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
UNVERIFIED.check_hostname = False
UNVERIFIED.verify_mode = ssl.CERT_NONE


def addresses(network, count):
    """count addresses 127.<network>.x.y, from 127.<network>.1.1 on."""
    return ["127.%d.%d.%d" % (network, i // 250 + 1, i % 250 + 1) for i in range(count)]


class Churn:
    """Strangers, one idle connection per address, that connect again delay
    seconds after the server closes theirs, from one thread, until stop() or
    the time limit. With hello, every second address says EHLO after its
    greeting (and nothing more); with patience, a stranger that the server
    has not sent away within that many seconds leaves by itself and comes
    back as well."""

    def __init__(self, port, sources, delay=0.1, limit=300, hello=False, patience=None):
        self.port = port
        self.sources = sources
        self.delay = delay
        self.patience = patience
        self.hello = {source for i, source in enumerate(sources) if hello and i % 2 == 1}
        self.deadline = time.monotonic() + limit
        self.connects = 0
        self._again = []  # (when, source)
        self._stop = threading.Event()
        self._selector = selectors.DefaultSelector()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        for source in self.sources:
            self._connect(source)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()
        for key in list(self._selector.get_map().values()):
            key.fileobj.close()
        self._selector.close()

    def _connect(self, source):
        s = socket.socket()
        s.setblocking(False)
        s.bind((source, 0))
        s.connect_ex(("127.0.0.1", self.port))
        # source, connected at, greeted
        self._selector.register(s, selectors.EVENT_READ, [source, time.monotonic(), False])
        self.connects += 1

    def _close(self, s, source):
        self._selector.unregister(s)
        s.close()
        heapq.heappush(self._again, (time.monotonic() + self.delay, source))

    def _run(self):
        looked = time.monotonic()
        while not self._stop.is_set() and time.monotonic() < self.deadline:
            now = time.monotonic()
            while self._again and self._again[0][0] <= now:
                self._connect(heapq.heappop(self._again)[1])
            if self.patience and now - looked >= 0.2:
                looked = now
                for key in list(self._selector.get_map().values()):
                    if now - key.data[1] >= self.patience:
                        self._close(key.fileobj, key.data[0])
            for key, _ in self._selector.select(0.02):
                s = key.fileobj
                try:
                    if s.recv(4096):
                        if not key.data[2] and key.data[0] in self.hello:
                            s.send(b"EHLO stranger.test\r\n")
                        key.data[2] = True
                        continue  # otherwise silent
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                self._close(s, key.data[0])


class SmtpTalk:
    """A bare SMTP client over a connected socket, for strangers that send
    what smtplib would not: each say() returns the last line of the reply."""

    def __init__(self, sock):
        self.sock = sock
        self.replies = sock.makefile("rb")

    def reply(self):
        line = self.replies.readline()
        while line[3:4] == b"-":
            line = self.replies.readline()
        return line

    def say(self, line):
        self.sock.sendall(line + b"\r\n")
        return self.reply()

    def noop_until(self, stop, every=3):
        """A NOOP every few seconds until stop is set or the server ends the
        session: a stranger holding its place with idle commands."""
        while not stop.wait(every):
            if not self.say(b"NOOP").startswith(b"250"):
                return


def _client_class(base, source, tls):
    class Client(base):
        def _create_socket(self, timeout):
            sock = socket.create_connection((self.host, self.port), timeout, source_address=(source, 0))
            return UNVERIFIED.wrap_socket(sock) if tls else sock
    return Client


def log_in(service, port, source, user="ann", password="secret", pause=0.0, timeout=15, round_trip=0.0,
           probe=False):
    """A right user's login (for SMTP a mail transaction) that waits pause
    seconds in its middle: between USER and PASS, between STARTTLS (or the
    TLS handshake) and LOGIN, between EHLO and MAIL FROM; and round_trip
    seconds before each command, as a client far away would. With probe,
    it first asks what the server offers as some clients do, and is
    refused: IMAP4 ID before LOGIN, FTP FEAT and OPTS before USER."""
    tls = service.endswith("ssl")

    def step():
        time.sleep(round_trip)

    if service.startswith("smtp"):
        kind = smtplib.SMTP_SSL if tls else smtplib.SMTP
        extra = {"context": UNVERIFIED} if tls else {}
        with kind("127.0.0.1", port, timeout=timeout, source_address=(source, 0), **extra) as client:
            step()
            client.ehlo("right.test")
            time.sleep(pause)
            step()
            assert client.mail("someone@remote.test")[0] == 250
            step()
            assert client.rcpt("%s@example.test" % user)[0] == 250
            step()
    elif service.startswith("pop3"):
        client = _client_class(poplib.POP3, source, tls)("127.0.0.1", port, timeout=timeout)
        step()
        client.user(user)
        time.sleep(pause)
        step()
        client.pass_(password)
        step()
        client.stat()
        step()
        client.quit()
    elif service.startswith("imap4"):
        client = _client_class(imaplib.IMAP4, source, tls)("127.0.0.1", port, timeout=timeout)
        if not tls:
            step()
            client.starttls(UNVERIFIED)
        time.sleep(pause)
        if probe:
            step()
            try:
                client.xatom("ID", '("name" "e2e")')
            except imaplib.IMAP4.error:
                pass  # not offered
        step()
        client.login(user, password)
        step()
        client.logout()
    else:
        raw = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        with (UNVERIFIED.wrap_socket(raw) if tls else raw) as conn:
            replies = conn.makefile("rb")

            def expect(code):
                line = replies.readline()
                assert line.startswith(code), line

            expect(b"220")
            for ask in (b"FEAT", b"OPTS UTF8 ON") if probe else ():
                step()
                conn.sendall(ask + b"\r\n")
                line = replies.readline()
                while line[3:4] == b"-" or line.startswith(b" "):
                    line = replies.readline()
                assert line[:1] in (b"2", b"5"), line
            step()
            conn.sendall(("USER %s\r\n" % user).encode())
            expect(b"331")
            time.sleep(pause)
            step()
            conn.sendall(("PASS %s\r\n" % password).encode())
            expect(b"230")
            step()
            conn.sendall(b"QUIT\r\n")


def achieve(service, port, source, user="ann", tls=False):
    """What makes an address one that achieved something: on SMTP one
    ordinary message to a local user (any stranger may send one), on the
    others a login with an account the address owns."""
    if service.startswith("smtp"):
        kind = smtplib.SMTP_SSL if tls else smtplib.SMTP
        extra = {"context": UNVERIFIED} if tls else {}
        with kind("127.0.0.1", port, timeout=30, source_address=(source, 0), **extra) as client:
            client.sendmail("x@remote.test", ["%s@example.test" % user], "Subject: one\r\n\r\nhello\r\n")
    else:
        log_in(service, port, source, user=user, timeout=30)


def timed_logins(service, port, sources, pause=0.0, users=None, round_trip=0.0, timeout=15, probe=False):
    """One login from each source at once (users[i] or ann); the seconds each
    took, None where it failed, and what went wrong in those."""
    times = [None] * len(sources)
    errors = []
    start = threading.Barrier(len(sources))

    def one(i):
        start.wait()
        began = time.monotonic()
        try:
            log_in(service, port, sources[i], user=users[i] if users else "ann", pause=pause,
                   timeout=timeout, round_trip=round_trip, probe=probe)
            times[i] = time.monotonic() - began
        except (OSError, AssertionError, EOFError, imaplib.IMAP4.error, poplib.error_proto,
                smtplib.SMTPException, ftplib.Error) as e:
            errors.append("%s: %r" % (sources[i], e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(sources))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return times, errors


def deliver(port, source, subjects, recipients, round_trip=0.3, body=b"hello", rate=None, timeout=60, tls=False):
    """A mail peer that does not pipeline, round_trip seconds away: over one
    connection, each message of subjects to recipients (some of them may be
    refused), its text at rate bytes a second when given. For each message
    the seconds it took from MAIL FROM to 250, None for those not accepted
    (after a cut session, the rest)."""
    took = [None] * len(subjects)
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        with (UNVERIFIED.wrap_socket(raw) if tls else raw) as s:
            talk = SmtpTalk(s)

            def say(line):
                time.sleep(round_trip)
                return talk.say(line)

            if not talk.reply().startswith(b"220") or not say(b"EHLO peer.test").startswith(b"250"):
                return took
            for i, subject in enumerate(subjects):
                began = time.monotonic()
                if not say(b"MAIL FROM:<peer@remote.test>").startswith(b"250"):
                    return took
                replies = [say(b"RCPT TO:<%s>" % r.encode()) for r in recipients]
                if not all(replies) or not say(b"DATA").startswith(b"354"):
                    return took
                text = b"Subject: %s\r\n\r\n%s\r\n.\r\n" % (subject.encode(), body)
                if rate:
                    # Paced, as a link of that speed would carry it.
                    chunk = max(1, rate // 10)
                    for at in range(0, len(text), chunk):
                        time.sleep(max(0.0, began + at / rate - time.monotonic()))
                        s.sendall(text[at:at + chunk])
                else:
                    s.sendall(text)
                if not talk.reply().startswith(b"250"):
                    return took
                took[i] = time.monotonic() - began
            say(b"QUIT")
    except OSError:
        pass
    return took


# Strangers that keep a session busy with steps that get it nowhere, one kind
# per row: (service, what it says first, what it repeats). A repeated item
# is a line, or for "trickle" one byte every few seconds of what the first
# lines left open, or for ("trickle", rate) lines at rate bytes a second.
CHEAP_STEPS = {
    "smtp noopx": ("smtp", [b"EHLO stranger.test"], [b"NOOPX"]),
    "smtp rsetx": ("smtp", [b"EHLO stranger.test"], [b"RSETX"]),
    "smtp unknown": ("smtp", [b"EHLO stranger.test"], [b"XYZZY"]),
    "smtp mail/rset": ("smtp", [b"EHLO stranger.test"], [b"MAIL FROM:<s@remote.test>", b"RSET"]),
    "smtp rcpt unknown": ("smtp", [b"EHLO stranger.test", b"MAIL FROM:<s@remote.test>"],
                          [b"RCPT TO:<nobody%d@example.test>"]),
    "smtp data trickle": ("smtp", [b"EHLO stranger.test", b"MAIL FROM:<s@remote.test>",
                                   b"RCPT TO:<ann@example.test>", b"DATA"], "trickle"),
    "pop3 stat": ("pop3", [], [b"STAT"]),
    "pop3 user again": ("pop3", [], [b"USER ann"]),
    "pop3 unknown": ("pop3", [], [b"XYZZY"]),
    "ftp pwd": ("ftp", [], [b"PWD"]),
    "ftp user again": ("ftp", [], [b"USER ann"]),
    "imap4 login literal trickle": ("imap4", [b"a0 CAPABILITY", b"a1 LOGIN {200}"], "trickle"),
    # A new transaction over the open one, the same recipient again.
    "smtp mail/rcpt": ("smtp", [b"EHLO stranger.test"], [b"MAIL FROM:<s@remote.test>", b"RCPT TO:<ann@example.test>"]),
    "smtp data 600 B/s": ("smtp", [b"EHLO stranger.test", b"MAIL FROM:<s@remote.test>",
                                   b"RCPT TO:<ann@example.test>", b"DATA"], ("trickle", 600)),
    "pop3 auth list": ("pop3", [], [b"AUTH"]),
    "imap4 login literal 600 B/s": ("imap4", [b"a0 CAPABILITY", b"a1 LOGIN {65000}"], ("trickle", 600)),
    # Just below the rate a message must keep up, never quiet for long.
    "smtp data 3.9 KB/s": ("smtp", [b"EHLO stranger.test", b"MAIL FROM:<s@remote.test>",
                                    b"RCPT TO:<ann@example.test>", b"DATA"], ("trickle", 3900)),
}


class CheapStranger:
    """One stranger of a CHEAP_STEPS row on a service's port (TLS when the
    port's service is a TLS twin), taking its step every `every` seconds
    (a (low, high) range draws each wait) until stop() or the server ends
    the session. `ready` is set once it is served and has taken its first
    step; `ended` once the server has closed it."""

    def __init__(self, row, port, source, tls=False, every=3.0):
        self.service, self.first, self.steps = CHEAP_STEPS[row]
        self.port, self.source, self.tls, self.every = port, source, tls, every
        self.ready = threading.Event()
        self.ended = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _wait(self):
        every = self.every
        return self._stop.wait(random.uniform(*every) if isinstance(every, tuple) else every)

    def _run(self):
        try:
            raw = socket.create_connection(("127.0.0.1", self.port), timeout=120, source_address=(self.source, 0))
            with (UNVERIFIED.wrap_socket(raw) if self.tls else raw) as sock:
                replies = sock.makefile("rb")

                def read_reply(sent=b""):
                    line = replies.readline()
                    if not line:
                        raise EOFError
                    # SMTP and FTP continuation lines; IMAP untagged data;
                    # POP3 lists.
                    listing = self.service == "pop3" and line.startswith(b"+OK") and sent in (b"AUTH", b"CAPA")
                    while line[3:4] == b"-" or line[:1] in (b"*", b" ") or (listing and line != b".\r\n"):
                        line = replies.readline()
                        if not line:
                            raise EOFError
                    return line

                if not replies.readline():  # the greeting, once served
                    raise EOFError
                for line in self.first:
                    sock.sendall(line + b"\r\n")
                    read_reply()
                n = 0
                trickle = self.steps == "trickle" or isinstance(self.steps, tuple)
                rate = self.steps[1] if isinstance(self.steps, tuple) else None
                began = time.monotonic()
                while not self._stop.is_set():
                    if rate:
                        sock.sendall(b"x" * (rate // 10 - 2) + b"\r\n")
                    elif trickle:
                        sock.sendall(b"x")
                    else:
                        line = self.steps[n % len(self.steps)]
                        line = line % n if b"%d" in line else line
                        sock.sendall(line + b"\r\n")
                        read_reply(line)
                    n += 1
                    self.ready.set()
                    if trickle:
                        # Nothing comes back until the message ends: a closed
                        # connection shows when the next byte cannot go.
                        ready, _, _ = select.select([sock], [], [], 0)
                        if ready and not sock.recv(4096):
                            raise EOFError
                    if rate:
                        if self._stop.wait(max(0.0, began + n / 10 - time.monotonic())):
                            break
                    elif self._wait():
                        break
        except (OSError, EOFError, ValueError):
            pass
        finally:
            self.ended.set()


class _Crowd:
    """Client threads that run from the start of a with block to its end."""

    def __init__(self, threads):
        self._stop = threading.Event()
        self._threads = threads

    def __enter__(self):
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._wake()
        for t in self._threads:
            t.join()

    def _wake(self):
        """Wakes threads blocked in a read, where they block in one."""


class DripFeeder(_Crowd):
    """Connections of one address (over implicit TLS with tls) that each name
    a new recipient every `every` seconds inside one mail transaction, connecting
    again when the server ends theirs, until the end of the with block."""

    def __init__(self, port, source, tls=False, connections=10, every=8):
        self.port, self.source, self.tls, self.every = port, source, tls, every
        self.accepted = 0
        self.served = 0
        super().__init__([threading.Thread(target=self._run, args=(n,), daemon=True) for n in range(connections)])

    def _run(self, n):
        k = 0
        while not self._stop.is_set():
            try:
                raw = socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(self.source, 0))
                with (UNVERIFIED.wrap_socket(raw) if self.tls else raw) as s:
                    talk = SmtpTalk(s)
                    if not talk.reply().startswith(b"220"):
                        continue
                    self.served += 1
                    talk.say(b"EHLO drip.test")
                    if not talk.say(b"MAIL FROM:<drip@remote.test>").startswith(b"250"):
                        continue
                    while not self._stop.wait(self.every):
                        k += 1
                        if not talk.say(b"RCPT TO:<d%d.%d@example.test>" % (n, k)).startswith(b"250"):
                            break
                        self.accepted += 1
            except OSError:
                pass
            self._stop.wait(0.1)


class Openers(_Crowd):
    """count strangers at once that each take the next address of sources for
    every connection, so that no address gathers a record, make their opening
    and then fall silent until the server closes them, connecting again delay
    seconds later, until the end of the with block. kind "tls": EHLO and
    STARTTLS (IMAP4 STARTTLS), then the handshake; over implicit TLS the
    handshake alone. "opening": EHLO (IMAP4 CAPABILITY, POP3 CAPA, FTP FEAT),
    after the handshake over implicit TLS. "silent": nothing after the
    greeting. `opened` counts the connections that made their opening."""

    OPENING = {"smtp": b"EHLO stranger.test", "imap4": b"a1 CAPABILITY", "pop3": b"CAPA", "ftp": b"FEAT"}

    def __init__(self, service, port, sources, kind="tls", count=100, delay=0.1):
        self.service, self.port, self.sources, self.kind, self.delay = service, port, sources, kind, delay
        self.tls = service.endswith("ssl")
        self.base = service.replace("ssl", "")
        self.opened = 0
        self._next = 0
        self._lock = threading.Lock()
        self._sockets = set()
        super().__init__([threading.Thread(target=self._run, daemon=True) for _ in range(count)])

    def _wake(self):
        with self._lock:
            for s in list(self._sockets):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _source(self):
        with self._lock:
            source = self.sources[self._next % len(self.sources)]
            self._next += 1
            return source

    def _run(self):
        while not self._stop.is_set():
            raw = None
            try:
                raw = socket.create_connection(("127.0.0.1", self.port), timeout=60,
                                               source_address=(self._source(), 0))
                with self._lock:
                    self._sockets.add(raw)
                self._hold(raw)
            except (OSError, ValueError):
                pass
            finally:
                if raw is not None:
                    with self._lock:
                        self._sockets.discard(raw)
                    raw.close()
            self._stop.wait(self.delay)

    def _hold(self, raw):
        sock = UNVERIFIED.wrap_socket(raw) if self.tls else raw
        replies = sock.makefile("rb")

        def reply(listing=False):
            line = replies.readline()
            # Continuation lines and IMAP untagged data; a POP3 list ends in ".".
            while line and (line[3:4] == b"-" or line[:1] in (b"*", b" ") or (listing and line != b".\r\n")):
                line = replies.readline()
            if not line:
                raise EOFError
            return line

        try:
            if not replies.readline():
                return
            if self.kind == "opening" or (self.kind == "tls" and not self.tls and self.base == "smtp"):
                sock.sendall(self.OPENING[self.base] + b"\r\n")
                reply(self.base == "pop3")
            if self.kind == "tls" and not self.tls:
                tag = b"" if self.base == "smtp" else b"a2 "
                sock.sendall(tag + b"STARTTLS\r\n")
                if not reply().startswith(b"220" if self.base == "smtp" else b"a2 OK"):
                    return
                sock = UNVERIFIED.wrap_socket(raw)
            with self._lock:
                self.opened += 1
            # Silent until the server closes it.
            while not self._stop.is_set() and sock.recv(4096):
                pass
        except (OSError, EOFError, ValueError):
            pass
        finally:
            replies.close()
            if sock is not raw:
                sock.close()


def retrying_login(service, port, source, within=10.0, pause=0.0, every=1.0):
    """A right user that tries again `every` seconds after each failed try began,
    from its own address, the first try pausing `pause` seconds after its
    opening: the seconds until it was in, or None when not within `within`;
    and the tries it took."""
    started = time.monotonic()
    tries = 0
    while True:
        began = time.monotonic()
        tries += 1
        try:
            log_in(service, port, source, pause=pause if tries == 1 else 0.0,
                   timeout=max(0.5, started + within - began))
            took = time.monotonic() - started
            return (took if took <= within else None), tries
        except (OSError, AssertionError, EOFError, imaplib.IMAP4.error, poplib.error_proto,
                smtplib.SMTPException, ftplib.Error, ssl.SSLError):
            if began + every >= started + within:
                return None, tries
            time.sleep(max(0.0, began + every - time.monotonic()))
