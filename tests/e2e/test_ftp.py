"""Accounts use their network store with real FTP clients (ftplib, curl, lftp)
against the real Dorvex, plain and with implicit TLS."""
import ftplib
import os
import socket
import ssl
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port  # noqa: E402

MD5_SECRET = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"  # "secret"
QUOTA = 200000


def user_item(name, control=1, quota=0, files=0):
    return ("<item>\n<name>%s</name>\n<domain></domain>\n<password>%s</password>\n"
            "<netstorecontrol>%d</netstorecontrol>\n<netstorequota>%d</netstorequota>\n"
            "<netstoretotallimit>%d</netstoretotallimit>\n</item>\n" % (name, MD5_SECRET, control, quota, files))


def start_ftp_folder(users, prepare=None):
    """A running server with FTP and FTPS for the accounts {name: user item};
    prepare(folder) runs before the start. Returns the folder and its ports."""
    folder = ProgramFolder()
    ports = {name: free_port() for name in ("admin", "ftp", "ftpssl")}
    folder.write_service_cfg(ports)
    folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>main.com</domain>\n<type>1</type>\n"
                               "</item>\n</domain>\n<domainalias/>\n</database>\n")
    folder.set_tables("userauth.cfg", "<database>\n<user>\n" + "".join(users.values()) +
                      "</user>\n<useralias/>\n</database>\n")
    folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
    for name in users:
        os.makedirs(os.path.join(folder.path, "store", name), exist_ok=True)
    if prepare:
        prepare(folder)
    folder.start()
    folder.wait_for_port(ports["ftp"])
    folder.wait_for_port(ports["ftpssl"])
    return folder, ports


class ImplicitFtpTls(ftplib.FTP_TLS):
    """FTP_TLS that speaks TLS from the first byte and resumes the control
    connection's TLS session on data connections, as curl and lftp do."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size

    def connect(self, host="", port=0, timeout=-999, source_address=None):
        self.host, self.port, self.timeout = host, port, 10
        raw = socket.create_connection((host, port), self.timeout)
        self.af = raw.family
        self.sock = self.context.wrap_socket(raw, server_hostname=host)
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


def unverified_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class FtpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.ports = start_ftp_folder({"alice": user_item("alice"), "bob": user_item("bob"),
                                                  "quinn": user_item("quinn", quota=QUOTA),
                                                  "nora": user_item("nora", control=0)})
        cls.home = os.path.join(cls.folder.path, "netstore", "alice")
        os.makedirs(cls.home, exist_ok=True)
        cls.payload = os.urandom(700000) + b"\r\n\n\r\x00\xff" * 1000

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def login(self, user="alice"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ports["ftp"], timeout=10)
        ftp.login(user, "secret")
        return ftp

    def login_tls(self, user="alice"):
        ftp = ImplicitFtpTls(context=unverified_context())
        ftp.connect("127.0.0.1", self.ports["ftpssl"])
        ftp.login(user, "secret")
        ftp.prot_p()
        return ftp

    @staticmethod
    def upload(ftp, name, data):
        import io
        return ftp.storbinary("STOR " + name, io.BytesIO(data))

    @staticmethod
    def download(ftp, name):
        chunks = []
        ftp.retrbinary("RETR " + name, chunks.append)
        return b"".join(chunks)

    def test_binary_round_trip_plain_and_tls(self):
        for login in (self.login, self.login_tls):
            with self.subTest(login=login.__name__):
                ftp = login()
                self.assertTrue(ftp.getwelcome().startswith("220 Welcome to"))
                name = "blob-%s.bin" % login.__name__
                self.assertTrue(self.upload(ftp, name, self.payload).startswith("226"))
                self.assertEqual(ftp.size(name), len(self.payload))
                self.assertEqual(self.download(ftp, name), self.payload)
                with open(os.path.join(self.home, name), "rb") as f:
                    self.assertEqual(f.read(), self.payload)
                ftp.quit()

    def test_curl_download_and_resume(self):
        with open(os.path.join(self.home, "curl.bin"), "wb") as f:
            f.write(self.payload)
        out = os.path.join(self.folder.path, "curl-out.bin")
        url = "ftp://127.0.0.1:%d/curl.bin" % self.ports["ftp"]
        subprocess.run(["curl", "-sS", "--fail", "-u", "alice:secret", "-o", out, url], check=True, timeout=60)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.payload)
        # Half a file, then curl -C - fetches the rest with REST.
        with open(out, "wb") as f:
            f.write(self.payload[:300001])
        subprocess.run(["curl", "-sS", "--fail", "-u", "alice:secret", "-C", "-", "-o", out, url],
                       check=True, timeout=60)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.payload)
        # Upload with curl over implicit TLS, read back with ftplib.
        src = os.path.join(self.folder.path, "curl-src.bin")
        with open(src, "wb") as f:
            f.write(self.payload[::-1])
        subprocess.run(["curl", "-sS", "--fail", "-k", "--ftp-pasv", "-u", "alice:secret", "-T", src,
                        "ftps://127.0.0.1:%d/curl-up.bin" % self.ports["ftpssl"]], check=True, timeout=60)
        ftp = self.login()
        self.assertEqual(self.download(ftp, "curl-up.bin"), self.payload[::-1])
        ftp.quit()

    def test_lftp_put_and_get(self):
        src = os.path.join(self.folder.path, "lftp-src.bin")
        with open(src, "wb") as f:
            f.write(self.payload)
        for scheme, port in (("ftp", self.ports["ftp"]), ("ftps", self.ports["ftpssl"])):
            with self.subTest(scheme=scheme):
                got = os.path.join(self.folder.path, "lftp-%s.bin" % scheme)
                script = ("set ssl:verify-certificate no; set net:max-retries 1; set ftp:passive-mode on; "
                          "set ftp:ssl-protect-data yes; "
                          "put %s -o lftp-%s.bin; get lftp-%s.bin -o %s; bye" % (src, scheme, scheme, got))
                subprocess.run(["lftp", "-u", "alice,secret", "-e", script, "%s://127.0.0.1:%d" % (scheme, port)],
                               check=True, timeout=60, stdin=subprocess.DEVNULL, capture_output=True)
                with open(got, "rb") as f:
                    self.assertEqual(f.read(), self.payload)

    def test_folders_and_renames(self):
        ftp = self.login()
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(ftp.mkd("docs"), "/docs")
        with self.assertRaisesRegex(ftplib.error_temp, "^450"):
            ftp.mkd("docs")
        ftp.cwd("docs")
        self.assertEqual(ftp.pwd(), "/docs")
        self.upload(ftp, "a.txt", b"hello\r\n")
        self.assertEqual(ftp.nlst(), ["/docs/a.txt"])
        self.assertTrue(ftp.sendcmd("RNFR a.txt").startswith("350"))
        ftp.sendcmd("RNTO b.txt")
        with self.assertRaisesRegex(ftplib.error_perm, "^503"):
            ftp.sendcmd("RNTO c.txt")
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r"^-rwx------    1 user     group           7 \w{3} \d\d \d\d:\d\d b\.txt$")
        ftp.cwd("/")
        with self.assertRaisesRegex(ftplib.error_perm, "^550"):
            ftp.rmd("docs")
        ftp.delete("docs/b.txt")
        ftp.rmd("docs")
        self.assertFalse(os.path.exists(os.path.join(self.home, "docs")))
        ftp.quit()

    def test_confinement(self):
        os.makedirs(self.home, exist_ok=True)
        link = os.path.join(self.home, "etc-link")
        if not os.path.islink(link):
            os.symlink("/etc", link)
        ftp = self.login()
        ftp.cwd("../../..")
        self.assertEqual(ftp.pwd(), "/")
        for name in ("../../../etc/passwd", "/../../etc/passwd", "..\\..\\..\\etc\\passwd", "etc-link/passwd"):
            with self.subTest(name=name):
                with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                    self.download(ftp, name)
        with self.assertRaisesRegex(ftplib.error_perm, "^550"):
            ftp.cwd("etc-link")
        # PORT must name the client itself on an unprivileged port.
        for arg in ("10,0,0,1,200,10", "127,0,0,1,0,25", "127,0,0,1,300,1", "127,0,0,1,4"):
            with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                ftp.sendcmd("PORT " + arg)
        ftp.quit()

    def test_quota_exceeded_keeps_old_file(self):
        ftp = self.login("quinn")
        small = os.urandom(QUOTA // 2)
        self.upload(ftp, "keep.bin", small)
        with self.assertRaisesRegex(ftplib.error_perm, "^552"):
            self.upload(ftp, "keep.bin", os.urandom(QUOTA + 1))
        with self.assertRaisesRegex(ftplib.error_perm, "^552"):
            self.upload(ftp, "other.bin", os.urandom(QUOTA // 2 + 10))
        self.assertEqual(self.download(ftp, "keep.bin"), small)
        self.assertEqual(ftp.nlst(), ["/keep.bin"])
        ftp.delete("keep.bin")
        self.upload(ftp, "other.bin", os.urandom(QUOTA - 10))  # room again after the delete
        ftp.delete("other.bin")
        ftp.quit()

    def test_passive_data_port_serves_only_the_client(self):
        sessions = [self.login("alice"), self.login("bob")]
        datas = [os.urandom(400000), os.urandom(500000)]
        for ftp, data in zip(sessions, datas):
            self.upload(ftp, "race.bin", data)
        ports = []
        for ftp in sessions:
            ftp.voidcmd("TYPE I")
            ports.append(ftplib.parse227(ftp.sendcmd("PASV"))[1])
        # A stranger (another loopback address) gets to the first data port first.
        stranger = socket.socket()
        stranger.bind(("127.0.0.2", 0))
        stranger.settimeout(10)
        stranger.connect(("127.0.0.1", ports[0]))
        results = [None, None]

        def fetch(i):
            conn = socket.create_connection(("127.0.0.1", ports[i]), 10)
            sessions[i].putcmd("RETR race.bin")
            self.assertEqual(sessions[i].getresp()[:3], "150")
            chunks = []
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
            conn.close()
            results[i] = (b"".join(chunks), sessions[i].voidresp())

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        try:
            self.assertEqual(stranger.recv(100), b"")
        except ConnectionResetError:
            pass
        stranger.close()
        for i in range(2):
            self.assertEqual(results[i][0], datas[i])
            self.assertTrue(results[i][1].startswith("226"))
        for ftp in sessions:
            ftp.quit()

    def test_hostile_lines_and_logins(self):
        with socket.create_connection(("127.0.0.1", self.ports["ftp"]), 10) as s:
            f = s.makefile("rb")
            self.assertTrue(f.readline().startswith(b"220 "))
            s.sendall(b"USER alice\r\n")
            self.assertTrue(f.readline().startswith(b"331"))
            # An over-long line: its tail is never run as a command.
            s.sendall(b"NOOP " + b"x" * 600 + b"PASS secret\r\nPWD\r\n")
            self.assertTrue(f.readline().startswith(b"500"))
            self.assertTrue(f.readline().startswith(b"530"))
            s.sendall(b"USER alice\r\nPASS " + b"secret".ljust(65, b"x") + b"\r\n")
            self.assertTrue(f.readline().startswith(b"331"))
            self.assertTrue(f.readline().startswith(b"530"))
        for user, password in (("nora", "secret"), ("alice", "wrong"), ("../alice", "secret")):
            with self.subTest(user=user):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.ports["ftp"], timeout=10)
                with self.assertRaisesRegex(ftplib.error_perm, "^530"):
                    ftp.login(user, password)
                ftp.close()


if __name__ == "__main__":
    unittest.main()
