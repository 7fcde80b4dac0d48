"""Helpers for end-to-end tests: a program folder with the real Dorvex in it."""
import os
import shutil
import socket
import signal
import subprocess
import tempfile
import time

BIN_DIR = os.environ.get("DORVEX_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProgramFolder:
    """A temporary program folder holding a copy of Dorvex."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="dorvex-e2e-")
        self.exe = os.path.join(self.path, "Dorvex")
        shutil.copy2(os.path.join(BIN_DIR, "Dorvex"), self.exe)
        self.env = dict(os.environ)
        self.env["ZQ_LOCK_DIR"] = os.path.join(self.path, ".locks")
        self.env["ZQ_ETC"] = os.path.join(self.path, ".etc")

    def write(self, name, text):
        full = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(text.replace("\r\n", "\n").replace("\n", "\r\n").encode())

    def run(self, *args, timeout=30):
        return subprocess.run([self.exe, *args], cwd=self.path, env=self.env,
                              capture_output=True, timeout=timeout)

    def write_services(self, ports):
        """service.cfg starting only the named services, each on its port."""
        names = ["smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp", "ftpssl",
                 "http", "httpssl", "admin", "ldap", "vexo"]
        records = []
        for name in names:
            port = ports.get(name, 0)
            records.append(
                f"<{name}>\n<bindip>127.0.0.1</bindip>\n<port>{port}</port>\n<action>0</action>\n"
                f"<autorun>{1 if name in ports else 0}</autorun>\n<maxconnectnum>50</maxconnectnum>\n"
                f"<timeout>{ports.get(name + '.timeout', 300)}</timeout>\n<maxconnectsperip>0</maxconnectsperip>\n"
                f"<ipconnectspermin>0</ipconnectspermin>\n<control>0</control>\n<accessip></accessip>\n"
                f"</{name}>")
        self.write("service.cfg", "<database>\n<service>\n" + "\n".join(records) + "\n</service>\n</database>\n")

    def start(self, port, timeout=30):
        """Starts ./Dorvex /alone and waits until port accepts connections."""
        self.server = subprocess.Popen([self.exe, "/alone"], cwd=self.path, env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.server.poll() is not None:
                raise RuntimeError("Dorvex ended: " + self.server.stderr.read().decode(errors="replace"))
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("Dorvex did not listen on %d" % port)

    def stop(self, timeout=30):
        """SIGTERM and wait; returns the exit status."""
        server = getattr(self, "server", None)
        if server is None:
            return None
        self.server = None
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
        try:
            return server.wait(timeout=timeout)
        finally:
            server.stderr.close()

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read().decode(errors="replace")

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)
