"""A server with clamscan for the table of attachment forms, and what
became of each message sent to it: delivered, stopped as a virus, or
returned unscanned to its sender."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from test_contentchecks import clamscan_setup, mailbox, multipart, send, start, write_domain  # noqa: E402
from dorvex import ProgramFolder, wait_for  # noqa: E402

SENDER = "alice@example.test"
RECIPIENT = "carol@example.test"
# Unscanned mail goes back after 20 seconds, tried every second; the forms
# are larger than the default scan limit once encoded, and a source tarball
# (9 MB) than the default message size.
SIZES = "".join("<%s>200000000</%s>\n" % (n, n) for n in (
    "maxmessagesize", "maxmessagesizeincoming", "maxmessagesizeoutcoming"))
OPTIONS = "<queuekeeptime>20</queuekeeptime>\n<retryinterval>1</retryinterval>\n" + SIZES


class FormServer:
    """scanner_options go before clamscan's other options; scanmaxsize in KB
    (0 scans every size); waittimeout in seconds for clamscan; options for
    the queue; start_delay: seconds the scanner spends before clamscan runs,
    as it does loading many signatures."""

    def __init__(self, extract=1, scanner_options="", scanmaxsize=16384, options=OPTIONS, waittimeout=60,
                 start_delay=0):
        self.folder = folder = ProgramFolder()
        av = clamscan_setup(folder, "<extractattach>%d</extractattach>\n<antivirusnotify>1</antivirusnotify>\n"
                            "<notifypostmaster>1</notifypostmaster>\n<scanmaxsize>%d</scanmaxsize>\n"
                            % (extract, scanmaxsize), body=True)
        av = av.replace("<waittimeout>60</waittimeout>", "<waittimeout>%d</waittimeout>" % waittimeout)
        if start_delay:
            # Named like the scanner, so that it is run as clamscan is.
            wrapper = os.path.join(folder.path, "slow", "clamscan")
            os.makedirs(os.path.dirname(wrapper))
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nsleep %s\nexec /usr/bin/clamscan \"$@\"\n" % start_delay)
            os.chmod(wrapper, 0o755)
            av = av.replace("<exepath>/usr/bin/clamscan</exepath>", "<exepath>%s</exepath>" % wrapper)
        if scanner_options:
            av = av.replace("<commandline>", "<commandline>%s " % scanner_options, 1)
        write_domain(folder, av, options=options)
        self.port = start(folder)

    def cleanup(self):
        self.folder.cleanup()

    def send(self, message):
        send(self.port, [RECIPIENT], message, sender=SENDER)

    def outcome(self, subject):
        """"delivered", "virus", "returned" or None while undecided."""
        line = b"Subject: " + subject.encode() + b"\r\n"
        # Only the header of what was delivered: the messages are large.
        if any(line in m for m in mailbox(self.folder, "carol", head=65536)):
            return "delivered"
        if any(line in m and b"Test.EICAR" in m for m in mailbox(self.folder, "admin")):
            return "virus"
        if any(line in m and b"could not be checked for viruses" in m for m in mailbox(self.folder, "alice")):
            return "returned"
        return None

    def outcomes(self, subjects, timeout=600):
        """Every subject's outcome, once all are decided."""
        return wait_for(lambda: (lambda o: o if all(o.values()) else None)(
            {s: self.outcome(s) for s in subjects}), "every message decided", timeout)

    def queue_log(self):
        return self.folder.read("logs/queue.log")


# A command-line scanner that never finishes a message carrying HANG-MARK and
# judges the others at once (the test virus by its text).
HANG_SCANNER = """import os, sys, time
found = []
for root, _, files in os.walk(sys.argv[-1]):
    for name in sorted(files):
        with open(os.path.join(root, name), "rb") as f:
            data = f.read()
        if b"HANG-MARK" in data:
            time.sleep(3600)
        if b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE" in data:
            found.append(name)
for name in found:
    print("%s: Eicar-Test-Signature FOUND" % name)
sys.exit(1 if found else 0)
"""


class HangServer:
    """A server whose scanner never finishes some messages: waittimeout in
    seconds, retry interval in seconds."""

    def __init__(self, waittimeout, retry):
        self.folder = folder = ProgramFolder()
        folder.write("hang.py", HANG_SCANNER)
        av = ("<antivirussetup>\n<active>1</active>\n<usetype>0</usetype>\n<waittimeout>%d</waittimeout>\n"
              "<exepath>/usr/bin/python3</exepath>\n<commandline>%s %%TEMPDIR%%</commandline>\n"
              "<found>FOUND</found>\n<antivirusnotify>1</antivirusnotify>\n<notifypostmaster>1</notifypostmaster>\n"
              "</antivirussetup>\n" % (waittimeout, os.path.join(folder.path, "hang.py")))
        write_domain(folder, av, options="<retryinterval>%d</retryinterval>\n" % retry)
        self.port = start(folder)

    def cleanup(self):
        self.folder.cleanup()

    def send(self, message):
        send(self.port, [RECIPIENT], message, sender=SENDER)

    def delivered(self, subject):
        line = b"Subject: " + subject.encode() + b"\r\n"
        return sum(line in m for m in mailbox(self.folder, "carol"))

    def ordinary_beside_hangs(self, hangs, period, duration, grace=120):
        """Sends hangs messages the scanner never finishes, then ordinary
        mail every period seconds for duration seconds. Each ordinary
        message's seconds from its 250 to its delivery (None: not within
        grace seconds after the last was sent), and how many copies of the
        hanging messages were delivered."""
        for n in range(hangs):
            self.send(multipart("hang %d" % n, [("application/octet-stream; name=\"stall.bin\"", b"HANG-MARK")]))
        accepted, seen = {}, {}
        done = threading.Event()

        def watch():
            while not done.is_set():
                for subject in list(accepted):
                    if subject not in seen and self.delivered(subject):
                        seen[subject] = time.monotonic()
                time.sleep(0.2)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            begin = time.monotonic()
            count = int(duration // period)
            for n in range(count):
                time.sleep(max(0.0, begin + n * period - time.monotonic()))
                subject = "ordinary %d" % n
                self.send(multipart(subject, [("text/plain; name=\"notes.txt\"", b"notes %d" % n)]))
                accepted[subject] = time.monotonic()
            deadline = time.monotonic() + grace
            while len(seen) < len(accepted) and time.monotonic() < deadline:
                time.sleep(0.5)
        finally:
            done.set()
            watcher.join()
        delays = [seen[s] - accepted[s] if s in seen else None for s in sorted(accepted, key=accepted.get)]
        return delays, sum(self.delivered("hang %d" % n) for n in range(hangs))
