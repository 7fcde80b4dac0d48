"""What a careless or hostile FTP client must not get past, with curl, lftp and
ftplib against the real Dorvex: quotas under sequential and parallel uploads,
interrupted uploads, stolen passive data connections, empty TLS transfers and
password guessing."""
import ftplib
import glob
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import wait_for  # noqa: E402
from test_ftp import ImplicitFtpTls, start_ftp_folder, unverified_context, user_item  # noqa: E402

QUOTA = 200000
PIECE = 100000
STALE = ".ftp-upload-0123456789abcdef"


USERS = {"alice": (0, 0), "seq": (QUOTA, 0), "par": (QUOTA, 0), "few": (0, 3), "big": (0, 0),
         "guess": (0, 0)}


class FtpGuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def prepare(folder):
            for name in USERS:
                os.makedirs(os.path.join(folder.path, "netstore", name), exist_ok=True)
            # A temporary a crash left behind.
            with open(os.path.join(folder.path, "netstore", "alice", STALE), "wb") as f:
                f.write(b"half")

        cls.folder, cls.ports = start_ftp_folder(
            {name: user_item(name, quota=quota, files=files) for name, (quota, files) in USERS.items()}, prepare)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def home(cls, user):
        return os.path.join(cls.folder.path, "netstore", user)

    def source(self, name, size):
        path = os.path.join(self.folder.path, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def curl(self, *args, user="alice", timeout=120):
        return subprocess.run(["curl", "-sS", "-k", "--ftp-pasv", "-u", user + ":secret", *args],
                              capture_output=True, timeout=timeout)

    def url(self, path, tls=False):
        return "%s://127.0.0.1:%d/%s" % ("ftps" if tls else "ftp", self.ports["ftpssl" if tls else "ftp"], path)

    def stored(self, user):
        return sum(os.path.getsize(p) for p in glob.glob(os.path.join(self.home(user), "*")))

    def test_start_removes_leftover_upload_temporaries(self):
        self.assertFalse(os.path.exists(os.path.join(self.home("alice"), STALE)))

    def test_size_and_count_limits_hold_for_sequential_uploads(self):
        src = self.source("seq.bin", PIECE)
        codes = [self.curl("-T", src, self.url("seq%d.bin" % i), user="seq").returncode for i in range(6)]
        self.assertEqual([0, 0, 70, 70, 70, 70], codes)
        self.assertEqual(QUOTA, self.stored("seq"))
        # Replacing a file by a smaller one still fits.
        small = self.source("seq-small.bin", 10)
        self.assertEqual(0, self.curl("-T", small, self.url("seq0.bin"), user="seq").returncode)

        tiny = self.source("few.bin", 10)
        codes = [self.curl("-T", tiny, self.url("few%d.bin" % i), user="few").returncode for i in range(5)]
        self.assertEqual([0, 0, 0, 25, 25], codes)
        self.assertEqual(3, len(os.listdir(self.home("few"))))
        # An upload over an existing name takes no new place.
        self.assertEqual(0, self.curl("-T", tiny, self.url("few0.bin"), user="few").returncode)

    def test_parallel_uploads_share_the_quota(self):
        src = self.source("par.bin", PIECE)
        uploads = [subprocess.Popen(["curl", "-sS", "--ftp-pasv", "--limit-rate", "100k", "-u", "par:secret",
                                     "-T", src, self.url("par%d.bin" % i)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(6)]
        codes = [upload.wait(timeout=120) for upload in uploads]
        self.assertLessEqual(codes.count(0), 2, codes)
        self.assertLessEqual(self.stored("par"), QUOTA)
        self.assertEqual([], glob.glob(os.path.join(self.home("par"), ".ftp-upload-*")))
        # Uploads growing side by side may all pass the limit together and all be refused; what
        # the refused ones had reserved is given back, so the room left still takes a file.
        if codes.count(0) < 2:
            self.assertEqual(0, self.curl("-T", src, self.url("par-after.bin"), user="par").returncode)
            self.assertLessEqual(self.stored("par"), QUOTA)

    def test_an_upload_cut_off_keeps_the_old_file(self):
        old = os.urandom(20 * 1024 * 1024)
        target = os.path.join(self.home("big"), "big.bin")
        with open(target, "wb") as f:
            f.write(old)
        pattern = os.path.join(self.home("big"), ".ftp-upload-*")

        def partly_received():
            found = glob.glob(pattern)
            return found and os.path.getsize(found[0]) > 1024 * 1024

        def ended():
            wait_for(lambda: not glob.glob(pattern), "the upload's end")
            with open(target, "rb") as f:
                self.assertTrue(f.read() == old, "the old file was replaced")

        with self.subTest("client gone, plain"):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.ports["ftp"], timeout=30)
            ftp.login("big", "secret")
            data = ftp.transfercmd("STOR big.bin")
            data.sendall(os.urandom(2 * 1024 * 1024))
            wait_for(partly_received, "part of the upload")
            ftp.sock.close()
            ftp.file.close()
            data.close()
            ended()
        with self.subTest("curl killed, TLS"):
            src = self.source("big-new.bin", 20 * 1024 * 1024)
            upload = subprocess.Popen(["curl", "-sS", "-k", "--ftp-pasv", "--limit-rate", "2M", "-u",
                                       "big:secret", "-T", src, self.url("big.bin", tls=True)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(partly_received, "part of the upload")
            upload.send_signal(signal.SIGKILL)
            upload.wait()
            ended()

    def test_an_aborted_upload_keeps_the_old_file(self):
        with open(os.path.join(self.home("alice"), "keep.txt"), "wb") as f:
            f.write(b"old content\r\n")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ports["ftp"], timeout=30)
        ftp.login("alice", "secret")
        data = ftp.transfercmd("STOR keep.txt")
        data.sendall(b"part of the new")
        ftp.sock.sendall(b"ABOR\r\n")
        data.close()
        with self.assertRaisesRegex(ftplib.error_temp, "^426"):
            ftp.getresp()
        self.assertTrue(ftp.getresp().startswith("226"))
        with open(os.path.join(self.home("alice"), "keep.txt"), "rb") as f:
            self.assertEqual(b"old content\r\n", f.read())
        ftp.quit()

    def test_empty_transfers_over_implicit_tls(self):
        os.makedirs(os.path.join(self.home("alice"), "empty"), exist_ok=True)
        open(os.path.join(self.home("alice"), "zero.bin"), "wb").close()
        listing = self.curl(self.url("empty/", tls=True))
        self.assertEqual((0, b""), (listing.returncode, listing.stdout), listing.stderr)
        out = os.path.join(self.folder.path, "zero-out.bin")
        got = self.curl("-o", out, self.url("zero.bin", tls=True))
        self.assertEqual(0, got.returncode, got.stderr)
        self.assertEqual(0, os.path.getsize(out))
        zero = os.path.join(self.folder.path, "zero-src.bin")
        open(zero, "wb").close()
        put = self.curl("-T", zero, self.url("zero-up.bin", tls=True))
        self.assertEqual(0, put.returncode, put.stderr)
        self.assertEqual(0, os.path.getsize(os.path.join(self.home("alice"), "zero-up.bin")))
        # lftp too: an empty folder lists without error.
        run = subprocess.run(["lftp", "-u", "alice,secret", "-e",
                              "set ssl:verify-certificate no; set net:max-retries 1; cls empty; bye",
                              "ftps://127.0.0.1:%d" % self.ports["ftpssl"]],
                             capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(0, run.returncode, run.stderr)

    def test_a_passive_tls_data_connection_must_resume_the_control_session(self):
        secret = os.urandom(5000)
        with open(os.path.join(self.home("alice"), "private.bin"), "wb") as f:
            f.write(secret)
        ftp = ImplicitFtpTls(context=unverified_context())
        ftp.connect("127.0.0.1", self.ports["ftpssl"])
        ftp.login("alice", "secret")
        ftp.prot_p()
        with self.assertRaisesRegex(ftplib.error_perm, "^536"):
            ftp.sendcmd("PROT C")
        host, port = ftp.makepasv()
        # Another local process connects first and speaks TLS with a session of its own.
        stolen = []
        first = socket.create_connection((host, port), 30)

        def thief():
            try:
                conn = unverified_context().wrap_socket(first, server_hostname="127.0.0.1")
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    stolen.append(chunk)
            except (OSError, ssl.SSLError):
                pass
            finally:
                first.close()

        intruder = threading.Thread(target=thief)
        intruder.start()
        raw = socket.create_connection((host, port), 30)
        ftp.putcmd("RETR private.bin")
        self.assertTrue(ftp.getresp().startswith("150"))
        conn = ftp.context.wrap_socket(raw, server_hostname="127.0.0.1", session=ftp.sock.session)
        received = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            received += chunk
        conn.close()
        self.assertTrue(ftp.voidresp().startswith("226"))
        intruder.join(30)
        self.assertEqual(secret, received)
        self.assertEqual(b"", b"".join(stolen))
        ftp.quit()

    def test_password_guessing_is_slowed_on_loopback(self):
        # From an address of its own, so the other tests' logins are not delayed.
        times = []
        for attempt in range(5):
            ftp = ftplib.FTP(source_address=("127.0.0.2", 0))
            ftp.connect("127.0.0.1", self.ports["ftp"], timeout=60)
            started = time.monotonic()
            with self.assertRaisesRegex(ftplib.error_perm, "^530"):
                ftp.login("guess", "wrong%d" % attempt)
            times.append(time.monotonic() - started)
            ftp.close()
        # The fourth attempt waits a second, the fifth two.
        self.assertGreaterEqual(times[3], 0.9)
        self.assertGreaterEqual(times[4], 1.9)


if __name__ == "__main__":
    unittest.main()
