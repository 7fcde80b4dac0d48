"""Helpers for end-to-end tests: a program folder with the real Dorvex in it."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

BIN_DIR = os.environ.get("DORVEX_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SERVICE_NAMES = ("admin", "smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp", "ftpssl",
                 "http", "httpssl", "ldap", "vexo")


class ProgramFolder:
    """A temporary program folder holding a copy of Dorvex."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="dorvex-e2e-")
        self.exe = os.path.join(self.path, "Dorvex")
        shutil.copy2(os.path.join(BIN_DIR, "Dorvex"), self.exe)
        self.env = dict(os.environ)
        self.env["ZQ_LOCK_DIR"] = os.path.join(self.path, ".locks")
        self.env["ZQ_ETC"] = os.path.join(self.path, ".etc")
        self.process = None

    def write(self, name, text):
        """Writes a text file with CR LF line ends."""
        full = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(text.replace("\r\n", "\n").replace("\n", "\r\n").encode())

    def read(self, name):
        with open(os.path.join(self.path, name), encoding="utf-8", errors="replace", newline="") as f:
            return f.read()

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


def write_mail_domain(folder, users, aliases=None, groups=None, catch_all="", smtp_options=""):
    """system.cfg, domain.cfg, userauth.cfg and mailgroup.cfg for the primary
    domain example.test: users (password "secret"), aliases {alias: user},
    groups {name: "member;member"}, an optional catch-all mailbox and extra
    elements for the SMTP options."""
    folder.write("system.cfg", "<database>\n<smtpoption>\n<option>\n%s</option>\n</smtpoption>\n</database>\n"
                 % smtp_options)
    forward = ("<allowforward>1</allowforward>\n<defaultmailbox>%s</defaultmailbox>\n" % catch_all
               if catch_all else "")
    folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n"
                 "%s</item>\n</domain>\n<domainalias/>\n</database>\n" % forward)
    items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n"
                    "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n" % u for u in users)
    alias_items = "".join("<item>\n<aliasname>%s</aliasname>\n<domain></domain>\n<realmailbox>%s</realmailbox>\n"
                          "</item>\n" % pair for pair in (aliases or {}).items())
    folder.write("userauth.cfg", "<database>\n<user>\n%s</user>\n<useralias>\n%s</useralias>\n</database>\n"
                 % (items, alias_items))
    group_items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n<memberlist>%s</memberlist>\n</item>\n"
                          % pair for pair in (groups or {}).items())
    folder.write("mailgroup.cfg", "<database>\n<group>\n%s</group>\n</database>\n" % group_items)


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
