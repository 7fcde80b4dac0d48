"""What one virus scan of a small message costs with clamscan, which loads
its signature database for every message, beside clamdscan, which hands the
message to a clamd that loaded it once: the wall-clock time of one scan, and
the time and memory of loading the database. Two databases made here (the
published ones cannot be fetched here): one signature, and 1,000,000 hash
signatures. Each figure is the median of three runs with their spread.

Needs clamav, clamav-daemon and clamdscan (`scripts/install-deps.sh --bench`);
clamd runs as a child of this script on a socket in a temporary folder.

Usage: /usr/bin/python3 bench/virus_scanners.py
"""
import hashlib
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 3
MESSAGE = (b"From: a@example.test\r\nTo: b@example.test\r\nSubject: scan me\r\n\r\n" +
           b"An ordinary line of an ordinary message.\r\n" * 50)


def spread(values, unit=""):
    values = sorted(values)
    return "%.2f%s [%.2f-%.2f]" % (statistics.median(values), unit, values[0], values[-1])


def timed(argv):
    """Wall-clock seconds and peak memory (MB) of one program, by GNU time."""
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        took = time.monotonic() - start
        peak = int(out.read().split()[-1]) / 1024.0
    if done.returncode not in (0, 1):
        sys.exit("%s failed: %s" % (argv[0], done.stdout.decode(errors="replace")))
    return took, peak


def make_databases(work):
    one = os.path.join(work, "one")
    many = os.path.join(work, "many")
    for folder in (one, many):
        os.mkdir(folder)
    eicar = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
    with open(os.path.join(one, "test.hdb"), "w") as f:
        f.write("%s:%d:Test.Made\n" % (hashlib.md5(eicar).hexdigest(), len(eicar)))
    with open(os.path.join(many, "test.hdb"), "w") as f:
        for i in range(1_000_000):
            f.write("%s:%d:Test.Made.%d\n" % (hashlib.md5(b"%d" % i).hexdigest(), 1000 + i % 50000, i))
    return [("1 signature", one), ("1,000,000 signatures", many)]


def wait_for_clamd(path, process, limit=600):
    """Seconds until clamd answers PING on its socket."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if process.poll() is not None:
            sys.exit("clamd ended with %d" % process.returncode)
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(path)
                s.sendall(b"zPING\0")
                if s.recv(16).startswith(b"PONG"):
                    return time.monotonic() - start
        except OSError:
            pass
        time.sleep(0.05)
    sys.exit("clamd did not answer")


def clamd_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    for program in ("/usr/bin/clamscan", "/usr/sbin/clamd", "/usr/bin/clamdscan"):
        if not os.access(program, os.X_OK):
            sys.exit("%s is missing: scripts/install-deps.sh --bench installs it" % program)
    with tempfile.TemporaryDirectory() as work:
        parts = os.path.join(work, "parts")
        os.mkdir(parts)
        with open(os.path.join(parts, "message.eml"), "wb") as f:
            f.write(MESSAGE)
        print("one scan of a %d-byte message, seconds (wall clock), median [min-max] of %d runs" %
              (len(MESSAGE), RUNS))
        for label, database in make_databases(work):
            scans, peaks = [], []
            for _ in range(RUNS):
                took, peak = timed(["/usr/bin/clamscan", "--no-summary", "-r", "-d", database, parts])
                scans.append(took)
                peaks.append(peak)
            loads, daemon_scans, sizes = [], [], []
            for run in range(RUNS):
                sock = os.path.join(work, "clamd.%d.sock" % run)
                conf = os.path.join(work, "clamd.%d.conf" % run)
                with open(conf, "w") as f:
                    f.write("LocalSocket %s\nDatabaseDirectory %s\nForeground yes\nTemporaryDirectory %s\n"
                            "LogFile %s\n" % (sock, database, work, os.path.join(work, "clamd.log")))
                clamd = subprocess.Popen(["/usr/sbin/clamd", "-c", conf], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                try:
                    loads.append(wait_for_clamd(sock, clamd))
                    # The first scan after the start warms up; the second is what each message costs.
                    for _ in range(2):
                        took = timed(["/usr/bin/clamdscan", "-c", conf, "--stream", "--no-summary", parts])[0]
                    daemon_scans.append(took)
                    sizes.append(clamd_rss(clamd.pid))
                finally:
                    clamd.terminate()
                    clamd.wait(timeout=60)
            print("  %-22s clamscan %s (peak %s)   clamdscan %s; clamd: loading %s, resident %s" %
                  (label, spread(scans, " s"), spread(peaks, " MB"), spread(daemon_scans, " s"),
                   spread(loads, " s"), spread(sizes, " MB")))


if __name__ == "__main__":
    main()
