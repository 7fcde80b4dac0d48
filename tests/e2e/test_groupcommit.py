"""Group commit: sessions that end their DATA at the same moment share the
queue's folder sync, and every one of them still gets its 250 only once its
message is on disk. A SIGKILL right after the last 250 loses none of them;
the restart delivers each exactly once and removes what writers of the
killed run left behind without a status file."""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, write_mail_domain  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402

SESSIONS = 16


def read_reply(stream):
    while True:
        line = stream.readline()
        if not line:
            raise ConnectionError("the server closed the connection")
        if line[3:4] != b"-":
            return line


class GroupCommitTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_mail_domain(self.folder, ["alice"], smtp_options="<retryinterval>1</retryinterval>\n")
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)

    def tearDown(self):
        self.folder.cleanup()

    def open_session(self, n, size):
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        stream = connection.makefile("rb")
        read_reply(stream)
        connection.sendall(b"EHLO client.test\r\nMAIL FROM:<s@remote.test>\r\nRCPT TO:<alice@example.test>\r\n"
                           b"DATA\r\n")
        for expected in (b"250", b"250", b"250", b"354"):
            self.assertTrue(read_reply(stream).startswith(expected))
        # Everything but the end mark: the sessions finish together.
        line = b"x" * 76 + b"\r\n"
        connection.sendall(b"Subject: together %d\r\n\r\n" % n + line * (size // len(line)))
        return connection, stream

    def test_sessions_ending_together_all_get_250_and_survive_a_kill(self):
        # Half of them large enough to be spooled while they arrive.
        sessions = [self.open_session(n, 200000 if n % 2 else 2000) for n in range(SESSIONS)]
        replies = [None] * SESSIONS
        start = threading.Barrier(SESSIONS)

        def finish(n):
            connection, stream = sessions[n]
            start.wait()
            connection.sendall(b".\r\n")
            replies[n] = read_reply(stream)

        threads = [threading.Thread(target=finish, args=(n,)) for n in range(SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.folder.kill()
        for connection, _ in sessions:
            connection.close()
        self.assertTrue(all(r.startswith(b"250") for r in replies), replies)

        # Left-overs of writers that never reached their status file.
        queue = os.path.join(self.folder.path, "queue")
        orphans = [os.path.join(queue, "header", "1.2.3,S=9"), os.path.join(queue, "msg", "1.2.3,S=9"),
                   os.path.join(queue, "msg", ".1.2.3.spool.tmp"), os.path.join(queue, "status", ".4.5.6,S=9.tmp"),
                   os.path.join(queue, "status", "4.5.6,S=9.~Ab12Cd.tmp")]
        for path in orphans:
            with open(path, "wb") as f:
                f.write(b"half\r\n")
            os.utime(path, (time.time() - 3600, time.time() - 3600))

        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)
        deadline = time.time() + 120
        while len(mailbox_files(self.folder, "alice")) < SESSIONS and time.time() < deadline:
            time.sleep(0.1)
        wait_for_empty_queue(self.folder, timeout=120)
        subjects = []
        for path in mailbox_files(self.folder, "alice"):
            with open(path, "rb") as f:
                text = f.read()
            subjects.append(text.split(b"Subject: ")[1].split(b"\r\n")[0])
            self.assertTrue(text.endswith(b"\r\n.\r\n"))
        self.assertEqual(sorted(b"together %d" % n for n in range(SESSIONS)), sorted(subjects))
        for path in orphans:
            self.assertFalse(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
