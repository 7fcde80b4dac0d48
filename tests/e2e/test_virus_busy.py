"""Ordinary archives with thousands of files reach their mailbox while every
core of the machine is busy with other work: a source tarball of 5,000
files (70 MB unpacked) and an ISO image of 3,000 documentation files, most
of them gzip-compressed. The test virus in the same tarball is stopped.
With the server unpacking archives and without, scanned by clamscan."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import virusforms  # noqa: E402
from virusoutcomes import SIZES, FormServer  # noqa: E402

# A scan that fails waits and is tried again rather than being returned, so
# that a failure shows as the log line the test looks for, not as a notice.
OPTIONS = "<queuekeeptime>3600</queuekeeptime>\n<retryinterval>5</retryinterval>\n" + SIZES
# The longest the whole exchange may take, load included; the load stops by
# itself after it even when this process is killed.
LIMIT = 600
# Spinners at the lowest priority: every core stays busy (and answers every
# cross-core flush late), yet the server is not starved on a small machine.
SPIN = "import os, sys, time\nos.nice(19)\nend = time.monotonic() + float(sys.argv[1])\nwhile time.monotonic() < end:\n    pass\n"


class BusyCores:
    """One spinning background process for each core, for at most seconds."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.spinners = []

    def __enter__(self):
        for _ in range(os.cpu_count() or 1):
            self.spinners.append(subprocess.Popen([sys.executable, "-c", SPIN, str(self.seconds)]))
        return self

    def __exit__(self, *exc):
        for spinner in self.spinners:
            spinner.kill()
        for spinner in self.spinners:
            spinner.wait()


class BusyMachineArchivesTest(unittest.TestCase):
    def test_archives_of_thousands_of_files_are_delivered_while_every_core_is_busy(self):
        work = tempfile.mkdtemp(prefix="virus-busy-")
        try:
            messages = {
                "source tarball": virusforms.attach("source tarball", "project-1.0.tar.gz",
                                                    virusforms.large_source_tarball()),
                "source tarball infected": virusforms.attach(
                    "source tarball infected", "project-1.0.tar.gz",
                    virusforms.large_source_tarball(tail=virusforms.EICAR)),
                "documentation iso": virusforms.attach("documentation iso", "docs.iso",
                                                       virusforms.documentation_iso(work)),
            }
        finally:
            subprocess.run(["rm", "-rf", work], check=False)
        expected = {"source tarball": "delivered", "source tarball infected": "virus",
                    "documentation iso": "delivered"}
        servers = {}
        try:
            for extract in (0, 1):
                servers[extract] = FormServer(extract, scanmaxsize=0, options=OPTIONS, waittimeout=LIMIT)
            with BusyCores(LIMIT):
                start = time.monotonic()
                for subject, message in messages.items():
                    for server in servers.values():
                        server.send(message)
                for extract, server in servers.items():
                    self.assertEqual(server.outcomes(list(expected), timeout=LIMIT), expected,
                                     "extractattach %d" % extract)
                sys.stderr.write("all decided in %.0f s with %d cores busy\n"
                                 % (time.monotonic() - start, os.cpu_count() or 1))
            for extract, server in servers.items():
                log = server.queue_log()
                self.assertNotIn("to be scanned", log, "extractattach %d" % extract)
                self.assertNotIn("could not be scanned", log, "extractattach %d" % extract)
        finally:
            for server in servers.values():
                server.cleanup()


if __name__ == "__main__":
    unittest.main()
