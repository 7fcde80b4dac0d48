"""FTP throughput of ./Dorvex /alone: upload and download of a 100 MB file
(plain and implicit TLS) and the time of a LIST of a folder of 10,000 files.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/ftp_bench.py [megabytes]
"""
import ftplib
import io
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from dorvex import ProgramFolder, free_port  # noqa: E402
from test_ftp import ImplicitFtpTls, unverified_context, user_item  # noqa: E402


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    folder = ProgramFolder()
    try:
        ports = {name: free_port() for name in ("admin", "ftp", "ftpssl")}
        folder.write_service_cfg(ports)
        folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>main.com</domain>\n<type>1</type>\n"
                                   "</item>\n</domain>\n<domainalias/>\n</database>\n")
        folder.write("userauth.cfg", "<database>\n<user>\n" + user_item("alice") +
                     "</user>\n<useralias/>\n</database>\n")
        folder.write("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        os.makedirs(os.path.join(folder.path, "store", "alice"))
        folder.start()
        folder.wait_for_port(ports["ftp"])
        folder.wait_for_port(ports["ftpssl"])
        data = os.urandom(megabytes * 1024 * 1024)

        for label in ("plain", "tls"):
            if label == "plain":
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", ports["ftp"], timeout=120)
                ftp.login("alice", "secret")
            else:
                ftp = ImplicitFtpTls(context=unverified_context())
                ftp.connect("127.0.0.1", ports["ftpssl"])
                ftp.login("alice", "secret")
                ftp.prot_p()
                ftp.sock.settimeout(120)
            up = timed(lambda: ftp.storbinary("STOR big.bin", io.BytesIO(data), blocksize=65536))
            received = io.BytesIO()
            down = timed(lambda: ftp.retrbinary("RETR big.bin", received.write, blocksize=65536))
            assert received.getvalue() == data
            print("%-5s upload %4d MB: %6.2f s, %7.1f MB/s" % (label, megabytes, up, megabytes / up))
            print("%-5s download %2d MB: %6.2f s, %7.1f MB/s" % (label, megabytes, down, megabytes / down))
            ftp.quit()

        many = os.path.join(folder.path, "netstore", "alice", "many")
        os.makedirs(many)
        for i in range(10000):
            with open(os.path.join(many, "file-%05d.txt" % i), "wb") as f:
                f.write(b"x" * (i % 100))
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", ports["ftp"], timeout=120)
        ftp.login("alice", "secret")
        lines = []
        took = timed(lambda: ftp.retrlines("LIST /many", lines.append))
        assert len(lines) == 10000, len(lines)
        print("LIST of 10,000 files: %.3f s" % took)
        ftp.quit()
    finally:
        folder.cleanup()


if __name__ == "__main__":
    main()
