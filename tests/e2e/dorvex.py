"""Helpers for end-to-end tests: a program folder with the real Dorvex in it."""
import atexit
import fcntl
import glob
import hashlib
import os
import poplib
import random
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

BIN_DIR = os.environ.get("DORVEX_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
DIST_DIR = os.path.join(os.path.dirname(__file__), "../../dist")
# The programs the installation puts into a program folder.
PROGRAMS = ("Dorvex", "Initializers")


def _local_noon_now():
    """This test and the servers it starts keep a local time within half an hour
    of noon at its start: a server's nightly pass (local 00:00 to 00:04) rotates
    its logs and resets its counters, which no test that did not ask for it must
    meet just because the suite runs around midnight. A whole number of hours
    from UTC, as dates in mail carry them. Tests of the nightly pass set their
    own TZ."""
    west = round((int(time.time()) % 86400) / 3600) - 12
    os.environ["TZ"] = "<NOON>%+d" % west
    time.tzset()


_local_noon_now()


_PORT_LOCK_DIR = os.path.join(tempfile.gettempdir(), "dorvex-e2e-ports")
_held_ports = []


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A port for a server of this test. Tests run in parallel: a port the kernel
    picked and let go could be picked again by another test, or taken by a client's
    outgoing connection, before the server binds it. So the port comes from below
    the kernel's ephemeral range and is reserved by a lock file for this process's life."""
    os.makedirs(_PORT_LOCK_DIR, exist_ok=True)
    low, high = 10000, _ephemeral_low() - 1
    if high - low < 1000:
        low, high = 1024, high
    rng = random.SystemRandom()
    for _ in range(1000):
        port = rng.randint(low, high)
        lock = open(os.path.join(_PORT_LOCK_DIR, str(port)), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", port))
        except OSError:
            lock.close()
            continue
        _held_ports.append(lock)
        return port
    raise RuntimeError("no free port")


def wait_for(check, what="condition", timeout=60):
    """The first true result of check, polled until the time-out."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.05)
    raise TimeoutError("gave up waiting for " + what)


def pop3_login(port, user, password):
    """A logged-in POP3 client, or None when the login is refused."""
    client = poplib.POP3("127.0.0.1", port, timeout=60)
    try:
        client.user(user)
        client.pass_(password)
        return client
    except poplib.error_proto:
        client.close()  # the server may end the session after a refusal
        return None


def queued(folder):
    """Names of the messages in the queue: a name starting with "." is a
    temporary, no message."""
    status = os.path.join(folder.path, "queue", "status")
    return [n for n in os.listdir(status) if not n.startswith(".")] if os.path.isdir(status) else []


def item_markup(**fields):
    """One <item> of a configuration table, a child per field."""
    return "<item>\n%s</item>\n" % "".join("<%s>%s</%s>\n" % (k, v, k) for k, v in fields.items())


SERVICE_NAMES = ("admin", "smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp", "ftpssl",
                 "http", "httpssl", "ldap", "vexo")


def install(path):
    """What the installation puts into a program folder, as `make run` does: the
    programs, then dist/ without replacing a file the folder has, all of it the
    installing user's alone (the folder itself may be passed through)."""
    os.chmod(path, 0o711)
    for program in PROGRAMS:
        shutil.copy2(os.path.join(BIN_DIR, program), os.path.join(path, program))
        os.chmod(os.path.join(path, program), 0o700)
    for root, _, files in os.walk(DIST_DIR):
        target = os.path.join(path, os.path.relpath(root, DIST_DIR))
        os.makedirs(target, mode=0o700, exist_ok=True)
        for name in files:
            if not os.path.exists(os.path.join(target, name)):
                shutil.copy2(os.path.join(root, name), os.path.join(target, name))
                os.chmod(os.path.join(target, name), 0o600)


ADMIN_PASSWORD_LINE = re.compile(r"The password of the administrator admin is (\S+)")

# One installed folder per build, domain and test process: each program folder starts as
# a copy of it, byte for byte what the installation made, without the wizard's run each time.
_installed = {}


def _installed_folder(domain):
    key = (BIN_DIR, domain)
    if key not in _installed:
        folder = ProgramFolder(setup=False)
        atexit.register(shutil.rmtree, folder.path, True)
        folder.setup(domain)
        _installed[key] = folder
    return _installed[key]


class ProgramFolder:
    """A temporary program folder made as the installation makes one: the programs,
    dist/ and, unless setup is false, the setup wizard's first run for the domain
    (mailbox postmaster). admin_password is the password of the administrator
    "admin" that the wizard printed."""

    def __init__(self, setup=True, domain="example.test", empty=False):
        """empty: nothing is installed (for a test of the installation itself)."""
        self.path = tempfile.mkdtemp(prefix="dorvex-e2e-")
        self.exe = os.path.join(self.path, "Dorvex")
        if not empty and not setup:
            install(self.path)
        self.env = dict(os.environ)
        self.env["ZQ_LOCK_DIR"] = os.path.join(self.path, ".locks")
        self.env["ZQ_ETC"] = os.path.join(self.path, ".etc")
        self.process = None
        self.admin_password = None
        if setup and not empty:
            installed = _installed_folder(domain)
            shutil.copytree(installed.path, self.path, dirs_exist_ok=True,
                            ignore=lambda folder, names: [".locks"] if folder == installed.path else [])
            self.admin_password = installed.admin_password

    def wizard(self, *args, stdin=""):
        """Initializers --batch with the arguments; the finished process."""
        return subprocess.run([os.path.join(self.path, "Initializers"), "--batch", *args], cwd=self.path,
                              env=self.env, input=stdin.encode(), capture_output=True, timeout=280)

    def setup(self, domain="example.test"):
        """The wizard's run of `make run`, without its service tests."""
        result = self.wizard("--first-run", "--mailbox", "postmaster", "--domain", domain,
                             "--random-password", "--no-tests")
        out = result.stdout.decode()
        if result.returncode != 0:
            raise RuntimeError("the setup wizard failed: %s%s" % (out, result.stderr.decode()))
        match = ADMIN_PASSWORD_LINE.search(out)
        if match:
            self.admin_password = match.group(1)
        return out

    def change_element(self, name, path, change):
        """Rewrites the element at path ("database/smtpoption/option") of a .cfg file
        the installation made: change(its inner markup) gives the new one. Missing
        elements on the way are added."""
        self.write(name, change_element(self.read(name), path, change))

    def set_children(self, name, path, markup):
        """Sets the child elements in markup inside the element at path: each
        replaces the child of its tag, or is added."""
        self.change_element(name, path, lambda inner: set_children(inner, markup))

    def merge(self, name, markup):
        """Merges markup ("<database>...</database>") into a .cfg file the
        installation made: an element with child elements is merged into the
        file's element of its tag, any other replaces the file's or is added."""
        self.write(name, merge_markup(self.read(name), markup))

    def set_tables(self, name, markup):
        """Replaces each section of a .cfg file the installation made that markup
        ("<database>...</database>") names with the markup's own; the file's other
        sections stay as installed."""
        text = self.read(name)
        for _, _, _, start, end in _children(markup)[:1]:
            database = markup[start:end]
            for tag, _, _, inner_start, inner_end in _children(database):
                inner = database[inner_start:inner_end]
                text = change_element(text, "database/" + tag, lambda old, inner=inner: inner or "\n")
        self.write(name, text)

    def set_table(self, name, table, items):
        """Replaces the items of a table of a .cfg file (database/<table>)."""
        self.change_element(name, "database/" + table, lambda inner: "\n" + items)

    def write(self, name, text):
        """Writes a text file with CR LF line ends."""
        full = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(text.replace("\r\n", "\n").replace("\n", "\r\n").encode())

    def read(self, name):
        with open(os.path.join(self.path, name), encoding="utf-8", errors="replace", newline="") as f:
            return f.read()

    def inbox(self, user):
        """The user's INBOX folder, made when missing."""
        path = os.path.join(self.path, "store", user, "INBOX")
        os.makedirs(path, exist_ok=True)
        return path

    def write_service_cfg(self, ports, bindip="127.0.0.1", timeouts=None):
        """service.cfg with the given ports started and every other service set to manual start;
        timeouts maps a service to its socket time-out (60 s otherwise)."""
        timeouts = timeouts or {}
        items = []
        for name in SERVICE_NAMES:
            port = ports.get(name, 0)
            items.append("<%s>\n<bindip>%s</bindip>\n<port>%d</port>\n<autorun>%d</autorun>\n"
                         "<maxconnectnum>50</maxconnectnum>\n<timeout>%d</timeout>\n</%s>"
                         % (name, bindip, port, 1 if name in ports else 0, timeouts.get(name, 60), name))
        self.write("service.cfg", "<database>\n<service>\n" + "\n".join(items) + "\n</service>\n</database>\n")

    def run(self, *args, timeout=30):
        return subprocess.run([self.exe, *args], cwd=self.path, env=self.env,
                              capture_output=True, timeout=timeout)

    def start(self, output=None):
        """Starts ./Dorvex /alone in the background; output names a file in the
        folder for its stdout and stderr (pipes otherwise)."""
        if output is None:
            streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
        else:
            log = open(os.path.join(self.path, output), "ab")
            streams = {"stdout": log, "stderr": subprocess.STDOUT}
        self.process = subprocess.Popen([self.exe, "/alone"], cwd=self.path, env=self.env, **streams)
        if output is not None:
            log.close()
        return self.process

    def serve(self, ports, output=None):
        """Starts Dorvex and waits until each of the ports is open."""
        self.start(output)
        for port in ports:
            self.wait_for_port(port)

    def kill(self):
        """Ends Dorvex at once, as a crash would."""
        self.process.kill()
        self.process.wait()

    def wait_for_port(self, port, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process is not None and self.process.poll() is not None:
                raise RuntimeError("Dorvex ended: %r" % (self.process.stderr.read() if self.process.stderr else b"",))
            with socket.socket() as s:
                s.settimeout(1)
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return
            time.sleep(0.05)
        raise TimeoutError("port %d did not open" % port)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)

    def change_locked(self, name, change):
        """Replaces a file the server also writes by change(its text, "" when missing),
        under the file's lock and by rename, with CR LF line ends."""
        lock = os.path.join(self.env["ZQ_LOCK_DIR"], "ZanthQuorvelServer_" + os.path.basename(name))
        os.makedirs(os.path.dirname(lock), exist_ok=True)
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            full = os.path.join(self.path, name)
            self.write(name + ".test-new", change(self.read(name) if os.path.exists(full) else ""))
            os.rename(full + ".test-new", full)

    def write_locked(self, name, text):
        self.change_locked(name, lambda old: text)


_TAG = re.compile(r"<(/?)([A-Za-z0-9_.:-]+)[^>]*?(/?)>")


def _children(inner):
    """(tag, start, end, content start, content end) of each top-level element of the markup."""
    found, depth = [], 0
    open_tag = open_at = content_at = None
    for m in _TAG.finditer(inner):
        closing, tag, empty = m.group(1), m.group(2), m.group(3)
        if closing:
            depth -= 1
            if depth == 0:
                found.append((open_tag, open_at, m.end(), content_at, m.start()))
        elif empty:
            if depth == 0:
                found.append((tag, m.start(), m.end(), m.end(), m.end()))
        else:
            if depth == 0:
                open_tag, open_at, content_at = tag, m.start(), m.end()
            depth += 1
    return found


def change_element(text, path, change):
    """The text with the element at the "/"-separated path's inner markup replaced by
    change(inner); missing elements are added at the end of their parent."""
    first, _, rest = path.partition("/")
    for tag, start, end, inner_start, inner_end in _children(text):
        if tag == first:
            inner = text[inner_start:inner_end]
            inner = change_element(inner, rest, change) if rest else change(inner)
            return text[:start] + "<%s>%s</%s>" % (tag, inner, tag) + text[end:]
    inner = change_element("\n", rest, change) if rest else change("\n")
    at = len(text.rstrip())
    return text[:at] + "\n<%s>%s</%s>\n" % (first, inner, first) + text[at:].lstrip("\r\n")


def merge_markup(text, markup):
    """The text with markup merged in (see ProgramFolder.merge)."""
    for tag, start, end, inner_start, inner_end in _children(markup):
        inner = markup[inner_start:inner_end]
        if _children(inner):
            text = change_element(text, tag, lambda old, inner=inner: merge_markup(old, inner))
        else:
            text = set_children(text, markup[start:end])
    return text


def set_children(inner, markup):
    """The inner markup with each top-level element of markup replacing the child of
    its tag, or added at the end."""
    for tag, start, end, _, _ in _children(markup):
        element = markup[start:end]
        for old_tag, old_start, old_end, _, _ in _children(inner):
            if old_tag == tag:
                inner = inner[:old_start] + element + inner[old_end:]
                break
        else:
            inner = inner.rstrip("\r\n") + "\n" + element + "\n"
    return inner


class ServerTestCase(unittest.TestCase):
    """Tests that share one server, cls.folder, listening on cls.ports; it must
    stop cleanly when they are done."""

    @classmethod
    def prepare_admin_folder(cls, timeouts=None):
        """An installed folder whose only service of the test is admin, on cls.port."""
        cls.folder = ProgramFolder()
        cls.port = free_port()
        cls.ports = {"admin": cls.port}
        cls.folder.write_service_cfg(cls.ports, timeouts=timeouts)

    @classmethod
    def start_server(cls, output=None):
        cls.folder.serve(cls.ports.values(), output)

    @classmethod
    def tearDownClass(cls):
        cls.folder.stop()
        status = cls.folder.process.returncode
        cls.folder.cleanup()
        assert status == 0, status


def write_mail_domain(folder, users, aliases=None, groups=None, catch_all="", smtp_options=""):
    """The primary domain example.test of the installed folder with these users
    (password "secret"), aliases {alias: user}, groups {name: "member;member"}, an
    optional catch-all mailbox and extra elements for the SMTP options of system.cfg."""
    if smtp_options:
        folder.set_children("system.cfg", "database/smtpoption/option", smtp_options)
    forward = ("<allowforward>1</allowforward>\n<defaultmailbox>%s</defaultmailbox>\n" % catch_all
               if catch_all else "")
    folder.set_table("domain.cfg", "domain",
                     "<item>\n<domain>example.test</domain>\n<type>1</type>\n%s</item>\n" % forward)
    items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n"
                    "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n" % u for u in users)
    alias_items = "".join("<item>\n<aliasname>%s</aliasname>\n<domain></domain>\n<realmailbox>%s</realmailbox>\n"
                          "</item>\n" % pair for pair in (aliases or {}).items())
    folder.set_table("userauth.cfg", "user", items)
    folder.set_table("userauth.cfg", "useralias", alias_items)
    group_items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n<memberlist>%s</memberlist>\n</item>\n"
                          % pair for pair in (groups or {}).items())
    folder.set_table("mailgroup.cfg", "group", group_items)


def write_dead_route(folder, extra_system=""):
    """system.cfg of an online server whose mail for dead.test waits in the
    queue: its route leads to a closed port. extra_system: further sections."""
    folder.set_children("system.cfg", "database/internet", "<onlinemode>1</onlinemode>")
    folder.set_children("system.cfg", "database/smtpoption/option", "<remotetimeout>10</remotetimeout>")
    folder.set_children("system.cfg", "database/smtpoption/delivery", "<allowdomainhost>1</allowdomainhost>")
    folder.set_children("system.cfg", "database/smtpoption/domaindelivery",
                        "<domainhost>dead.test:127.0.0.1:%d</domainhost>" % free_port())
    if extra_system:
        folder.set_children("system.cfg", "database", extra_system)


NO_RIGHT = "You have no right to do this operation!"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def md5_form(text):
    return "{md5}" + hashlib.md5(text.encode()).hexdigest()


def write_admin_users(folder, domain_admin_range=None, root_password="rootpw"):
    """Adds to the installed adminuser.cfg the system administrator root and, with a
    range, the domain administrator dom (password "dompw") of it."""
    items = ("<item><username>root</username><password>%s</password>"
             "<usertype>0</usertype><adminrange></adminrange></item>\n" % md5_form(root_password))
    if domain_admin_range is not None:
        items += ("<item><username>dom</username><password>%s</password>"
                  "<usertype>1</usertype><adminrange>%s</adminrange></item>\n"
                  % (md5_form("dompw"), domain_admin_range))
    folder.change_element("adminuser.cfg", "database/adminuser", lambda inner: inner.rstrip("\r\n") + "\n" + items)


class AdminClient:
    """One TLS connection per request, as the administration tool does; from
    the source address when one is given."""

    def __init__(self, port, source=None):
        self.port = port
        self.source = (source, 0) if source else None
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.context.check_hostname = False
        self.context.verify_mode = ssl.CERT_NONE
        self.key = None

    def exchange(self, text):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=self.source) as raw:
            with self.context.wrap_socket(raw) as tls:
                tls.sendall(text.encode())
                reply = b""
                while chunk := tls.recv(4096):
                    reply += chunk
        return ET.fromstring(reply.decode())

    def request(self, command, *fields, **named):
        """fields: (name, value) pairs or (name, [(child, value)...]) elements; named: simple fields."""
        body = ""
        for name, value in list(fields) + list(named.items()):
            if isinstance(value, list):
                inner = "".join("<%s>%s</%s>" % (c, escape(str(v)), c) for c, v in value)
                body += "<%s>%s</%s>\r\n" % (name, inner, name)
            else:
                body += "<%s>%s</%s>\r\n" % (name, escape(str(value)), name)
        if self.key:
            body += "<cryptkey>%s</cryptkey>\r\n" % self.key
        return self.exchange("<protocol>\r\n<command>%s</command>\r\n%s</protocol>\r\n" % (command, body))

    def result(self, command, *fields, **named):
        return self.request(command, *fields, **named).findtext("result")

    def login(self, user, password):
        reply = self.request("100", username=user, password=password, version="4.50626")
        assert reply.findtext("result") == "success", ET.tostring(reply)
        self.key = reply.findtext("cryptkey")


def root_admin(port):
    """An admin client logged in as root."""
    admin = AdminClient(port)
    admin.login("root", "rootpw")
    return admin


def quendrix(f, tag, request):
    """One QUENDRIX dialogue on a logged-in IMAP4 connection's file f: the
    request document out, the reply document back."""
    def expect(line):
        got = f.readline()
        if got != line:
            raise AssertionError("%r != %r" % (got, line))

    f.write(b"%s QUENDRIX 103\r\n" % tag)
    f.flush()
    expect(b"* OK\r\n")
    f.write(request.replace(b"\n", b"\r\n") + b"\r\n")
    f.flush()
    expect(b"* OK\r\n")
    f.write(b"* OK\r\n")
    f.flush()
    reply = b""
    while b"</protocol>" not in reply:
        line = f.readline()
        if not line:
            raise AssertionError("the reply ended early: %r" % reply)
        reply += line
    f.write(b"* OK\r\n")
    f.flush()
    expect(b"%s OK QUENDRIX completed.\r\n" % tag)
    return reply


class SmtpSink:
    """tests/e2e/smtpsink.py on a free loopback port, saving into the folder "sink"
    below parent; args are its further options."""

    def __init__(self, parent, *args):
        self.folder = os.path.join(parent, "sink")
        os.makedirs(self.folder)
        self.port = free_port()
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "smtpsink.py"),
                                         "--port", str(self.port), "--folder", self.folder, *args])

    def wait_ready(self, timeout=30):
        deadline = time.time() + timeout
        while not os.path.exists(os.path.join(self.folder, "ready")):
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("the SMTP sink did not start")
            time.sleep(0.05)

    def messages(self):
        """(sender, recipients, content) of every message the sink took."""
        found = []
        for path in sorted(glob.glob(os.path.join(self.folder, "*.eml"))):
            with open(path[:-4] + ".env") as f:
                sender, recipients = f.read().split("\n")[:2]
            with open(path, "rb") as f:
                found.append((sender, recipients, f.read()))
        return found

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Mbsync:
    """An mbsync set-up in a fresh folder below parent: one IMAP store (plain, LOGIN) and one
    maildir store under <work>/mail, joined by the channel lines given."""

    def __init__(self, parent, port, user, channel):
        self.work = tempfile.mkdtemp(dir=parent)
        self.mail = os.path.join(self.work, "mail")
        os.makedirs(self.mail)
        self.config = os.path.join(self.work, "mbsyncrc")
        with open(self.config, "w") as f:
            f.write("IMAPAccount a\nHost 127.0.0.1\nPort %d\nUser %s\nPass secret\nSSLType None\n"
                    "AuthMechs LOGIN\n\nIMAPStore remote\nAccount a\n\n"
                    "MaildirStore local\nPath %s/\nInbox %s/INBOX\n\nChannel c\n%s"
                    % (port, user, self.mail, self.mail, channel))

    def run(self):
        """One sync of every channel; the finished process."""
        return subprocess.run(["mbsync", "-c", self.config, "-a"], capture_output=True, text=True,
                              timeout=120, env=dict(os.environ, HOME=self.work))


class RawImap:
    """A line-level IMAP client that keeps every untagged response in order."""

    def __init__(self, port, user):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.file = self.sock.makefile("rb")
        self.count = 0
        self.file.readline()
        self.command("LOGIN %s secret" % user)

    def command(self, text, literal=None):
        """Sends one command, with literal (bytes) as a synchronising literal at its end;
        its untagged lines (literals folded in) and its tagged line."""
        self.count += 1
        tag = "c%d" % self.count
        if literal is None:
            self.sock.sendall(("%s %s\r\n" % (tag, text)).encode())
        else:
            self.sock.sendall(("%s %s {%d}\r\n" % (tag, text, len(literal))).encode())
            go = self.file.readline()
            if not go.startswith(b"+"):
                return [], go.decode(errors="replace").strip()
            self.sock.sendall(literal + b"\r\n")
        untagged = []
        while True:
            line = self.file.readline()
            if not line:
                raise ConnectionError("connection closed during " + text)
            while True:
                literal = re.search(rb"\{(\d+)\}\r\n$", line)
                if not literal:
                    break
                line += self.file.read(int(literal.group(1))) + self.file.readline()
            if line.startswith(tag.encode() + b" "):
                return untagged, line.decode(errors="replace").strip()
            untagged.append(line)

    def close(self):
        try:
            self.command("LOGOUT")
        except (OSError, ConnectionError):
            pass
        self.sock.close()


class ImapServerTestCase(unittest.TestCase):
    """Tests that share one server whose IMAP service listens on cls.ports["imap4"]
    (and each further service of SERVICES on its own port), with the accounts USERS
    (password "secret") and the environment values ENV."""
    USERS = ()
    ENV = {}
    SERVICES = ("imap4",)

    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin",) + cls.SERVICES}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, list(cls.USERS))
        cls.folder.env.update(cls.ENV)
        cls.folder.serve([cls.ports[name] for name in cls.SERVICES])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def session(self, user):
        """A logged-in RawImap, logged out when the test ends."""
        imap = RawImap(self.ports["imap4"], user)
        self.addCleanup(imap.close)
        return imap
