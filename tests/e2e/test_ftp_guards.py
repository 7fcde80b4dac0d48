"""What a careless or hostile FTP client must not get past, with curl, lftp and
ftplib against the real Dorvex: quotas under sequential and parallel uploads,
interrupted uploads, stolen passive data connections, empty TLS transfers and
password guessing."""
import ftplib
import glob
import io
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
         "guess": (0, 0), "twice": (3 * QUOTA, 0), "away": (3 * QUOTA, 0), "dirs": (0, 5)}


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

    def login(self, user):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ports["ftp"], timeout=30)
        ftp.login(user, "secret")
        return ftp

    def put(self, ftp, name, data):
        return ftp.storbinary("STOR " + name, io.BytesIO(data))

    def test_commands_that_name_nothing_get_final_answers(self):
        ftp = self.login("alice")
        self.addCleanup(ftp.close)
        ftp.mkd("kept")
        self.put(ftp, "kept/file", b"x")
        cases = [("DELE ../x", "550"), ("DELE ../../../etc/passwd", "550"), ("DELE nosuchfile", "550"),
                 ("DELE kept", "550"), ("", "500"), ("   ", "500")]
        for command, reply in cases:
            with self.subTest(command=command):
                with self.assertRaises(ftplib.error_perm) as caught:
                    ftp.sendcmd(command)
                self.assertTrue(str(caught.exception).startswith(reply), caught.exception)
        self.assertEqual(["file"], [os.path.basename(name) for name in ftp.nlst("kept")])
        self.assertTrue(ftp.delete("kept/file").startswith("250"))
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))

    def test_usage_counts_what_an_upload_really_replaced(self):
        third = 3 * QUOTA // 2 - 50000  # 250000: two fit the quota, three do not
        with self.subTest("two uploads of one name, both empty"):
            ftp = self.login("twice")
            self.put(ftp, "x.bin", os.urandom(third))
            self.put(ftp, "y.bin", os.urandom(third))
            # Both start while x.bin holds its bytes, then replace it with nothing.
            sessions = [self.login("twice") for _ in range(2)]
            data = [s.transfercmd("STOR x.bin") for s in sessions]
            for session, conn in zip(sessions, data):
                conn.close()
                self.assertTrue(session.voidresp().startswith("226"))
                session.quit()
            self.assertEqual(0, os.path.getsize(os.path.join(self.home("twice"), "x.bin")))
            # Only y.bin's bytes are in use: one more file fits, a second does not.
            self.assertTrue(self.put(ftp, "z1.bin", os.urandom(third)).startswith("226"))
            with self.assertRaisesRegex(ftplib.error_perm, "^552"):
                self.put(ftp, "z2.bin", os.urandom(third))
            self.assertLessEqual(self.stored("twice"), 3 * QUOTA)
            ftp.quit()
        with self.subTest("the name renamed away during the upload"):
            ftp = self.login("away")
            self.put(ftp, "x.bin", os.urandom(third))
            self.put(ftp, "f.bin", os.urandom(third))
            uploader = self.login("away")
            conn = uploader.transfercmd("STOR x.bin")
            conn.sendall(os.urandom(third))
            ftp.rename("x.bin", "x2.bin")
            conn.close()
            # The upload now adds a whole file, which passes the quota.
            with self.assertRaisesRegex(ftplib.error_perm, "^552"):
                uploader.voidresp()
            self.assertFalse(os.path.exists(os.path.join(self.home("away"), "x.bin")))
            self.assertLessEqual(self.stored("away"), 3 * QUOTA)
            self.assertEqual([], glob.glob(os.path.join(self.home("away"), ".ftp-upload-*")))
            uploader.quit()
            ftp.quit()

    def test_folders_count_against_the_file_limit(self):
        ftp = self.login("dirs")
        replies = []
        for i in range(7):
            try:
                replies.append(ftp.mkd("d%d" % i) and "257")
            except ftplib.error_perm as e:
                replies.append(str(e)[:3])
        self.assertEqual(["257"] * 5 + ["552"] * 2, replies)
        with self.assertRaisesRegex(ftplib.error_perm, "^552"):
            self.put(ftp, "f.bin", b"one")
        # A folder removed gives its place back, to a file as well.
        ftp.rmd("d0")
        self.assertTrue(self.put(ftp, "f.bin", b"one").startswith("226"))
        self.assertEqual(5, len(os.listdir(self.home("dirs"))))
        ftp.quit()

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
        # The thief's connection ends the transfer with 522 and gets nothing.
        ftp.putcmd("RETR private.bin")
        self.assertTrue(ftp.getresp().startswith("150"))
        with self.assertRaisesRegex(ftplib.error_perm, "^522 Data connection refused: TLS session reuse"):
            ftp.getresp()
        intruder.join(30)
        self.assertEqual(b"", b"".join(stolen))
        # The client that resumes the control connection's session gets its file.
        chunks = []
        ftp.retrbinary("RETR private.bin", chunks.append)
        self.assertEqual(secret, b"".join(chunks))
        ftp.quit()

    def test_a_data_connection_without_session_reuse_is_refused_at_once(self):
        class NoReuse(ImplicitFtpTls):
            """ftplib's own TLS data connections: a fresh TLS session each."""

            def ntransfercmd(self, cmd, rest=None):
                conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
                return self.context.wrap_socket(conn, server_hostname=self.host), size

        with open(os.path.join(self.home("alice"), "plain.txt"), "wb") as f:
            f.write(b"text\r\n")
        ftp = NoReuse(context=unverified_context())
        ftp.connect("127.0.0.1", self.ports["ftpssl"])
        ftp.login("alice", "secret")
        ftp.prot_p()
        for command in ("RETR plain.txt", "LIST", "STOR new.txt"):
            with self.subTest(command=command):
                started = time.monotonic()
                conn = ftp.transfercmd(command)
                try:
                    if command.startswith("STOR"):
                        conn.sendall(b"new")
                    while conn.recv(4096):
                        pass
                except OSError:
                    pass  # the server has closed it
                conn.close()
                with self.assertRaisesRegex(ftplib.error_perm, "^522 .*TLS session reuse required"):
                    ftp.getresp()
                self.assertLess(time.monotonic() - started, 5)
        self.assertFalse(os.path.exists(os.path.join(self.home("alice"), "new.txt")))
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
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
