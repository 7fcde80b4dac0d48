"""Helpers for end-to-end tests: a program folder with the real Dorvex in it."""
import os
import shutil
import socket
import subprocess
import tempfile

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

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
