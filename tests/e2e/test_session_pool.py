"""Many more clients than session workers: every one is served in turn
(none lost, none refused), and the server's thread count stays bounded by
its workers instead of growing with the clients."""
import glob
import os
import re
import smtplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402

WORKERS = 4
CLIENTS = 40
DELIVERY_WORKERS = 2


class SessionPoolTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        cfg = self.folder.read("service.cfg")
        cfg = re.sub(r"(<smtp>.*?<maxconnectnum>)50(</maxconnectnum>)", r"\g<1>%d\g<2>" % WORKERS, cfg,
                     flags=re.S)
        self.folder.write("service.cfg", cfg)
        write_mail_domain(self.folder, ["ann"],
                          smtp_options="<deliverythreads>%d</deliverythreads>\n" % DELIVERY_WORKERS)
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.folder.process.pid))

    def test_many_clients_few_workers_all_served_threads_bounded(self):
        # A first message through the whole path: the server has finished
        # starting, and the threads counted here are its lasting ones.
        inbox = os.path.join(self.folder.path, "store", "ann", "INBOX", "*")
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as c:
            c.sendmail("someone@remote.test", ["ann@example.test"], "Subject: first\r\n\r\nbody\r\n")
        deadline = time.time() + 60
        while len(glob.glob(inbox)) < 1 and time.time() < deadline:
            time.sleep(0.05)
        start = self.threads()
        most = [start]
        done = threading.Event()

        def sample():
            while not done.is_set():
                most[0] = max(most[0], self.threads())
                time.sleep(0.01)

        results = []
        lock = threading.Lock()
        gate = threading.Barrier(CLIENTS)

        def client(i):
            try:
                gate.wait()
                with smtplib.SMTP("127.0.0.1", self.port, timeout=120) as c:
                    c.ehlo("client.test")
                    # Hold the place a moment, so that the clients overlap.
                    c.noop()
                    refused = c.sendmail("someone@remote.test", ["ann@example.test"],
                                         "Subject: pool %d\r\n\r\nbody\r\n" % i)
                ok = not refused
            except Exception as e:  # noqa: BLE001
                ok = repr(e)
            with lock:
                results.append(ok)

        sampler = threading.Thread(target=sample)
        sampler.start()
        clients = [threading.Thread(target=client, args=(i,)) for i in range(CLIENTS)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        deadline = time.time() + 120
        while len(glob.glob(inbox)) < CLIENTS + 1 and time.time() < deadline:
            time.sleep(0.05)
        done.set()
        sampler.join()
        self.assertEqual(results, [True] * CLIENTS)
        self.assertEqual(len(glob.glob(inbox)), CLIENTS + 1)
        print("threads: %d at start, at most %d with %d clients on %d session workers"
              % (start, most[0], CLIENTS, WORKERS))
        # Session workers and delivery workers, one worker for the scan's
        # messages, the closer, and the short-lived threads of the periodic
        # work (a queue scan, a scheduler tick): never one per client.
        self.assertLessEqual(most[0], start + WORKERS + DELIVERY_WORKERS + 1 + 1 + 2)


if __name__ == "__main__":
    unittest.main()
