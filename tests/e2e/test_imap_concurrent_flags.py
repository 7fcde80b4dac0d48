"""Sessions that change one message's flags at once lose none of them: every
STORE either takes effect or is refused with NO. UID commands that follow
another session's EXPUNGE answer the messages that remain with OK, for a
raw client and for mbsync, whose UID FETCH comes right after the EXPUNGE."""
import os
import re
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ImapServerTestCase, Mbsync, RawImap  # noqa: E402

ROUNDS = 60


def message(i):
    return b"Subject: m%d\r\nMessage-ID: <m%d@remote.test>\r\n\r\nbody %d\r\n" % (i, i, i)


def flags_of(lines):
    """The FLAGS of each FETCH line by sequence number."""
    found = {}
    for line in lines:
        m = re.match(rb"\* (\d+) FETCH .*FLAGS \(([^)]*)\)", line)
        if m:
            found[int(m.group(1))] = m.group(2).decode().split()
    return found


class ExpungeHookProxy:
    """A TCP relay between one client and the server that runs hook once,
    before it passes on the client's first UID FETCH."""

    def __init__(self, server_port, hook):
        self.server_port = server_port
        self.hook = hook
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.server_port))

        def down():
            while True:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)
            client.shutdown(socket.SHUT_WR)

        threading.Thread(target=down, daemon=True).start()
        hooked = False
        while True:
            data = client.recv(65536)
            if not data:
                break
            if not hooked and b" UID FETCH " in data.upper():
                hooked = True
                self.hook()
            server.sendall(data)
        server.shutdown(socket.SHUT_WR)

    def close(self):
        self.listener.close()


class ConcurrentFlagsTest(ImapServerTestCase):
    USERS = ("alice", "bob", "carol")

    def fill(self, imap, folder, count):
        if folder.upper() != "INBOX":
            imap.command("CREATE %s" % folder)
        for i in range(count):
            lines, done = imap.command("APPEND %s" % folder, message(i))
            self.assertIn("OK", done)

    def test_two_sessions_toggling_flags_of_one_message_lose_nothing(self):
        self.fill(self.session("alice"), "INBOX", 1)
        errors = []

        def toggle(flag):
            try:
                imap = RawImap(self.ports["imap4"], "alice")
                imap.command("SELECT INBOX")
                for _ in range(ROUNDS):
                    for sign, present in (("+", True), ("-", False)):
                        lines, done = imap.command("STORE 1 %sFLAGS (%s)" % (sign, flag))
                        self.assertTrue(done.split()[1] == "OK" and not any(l.startswith(b"* NO") for l in lines),
                                        (lines, done))
                        self.assertEqual(flag in flags_of(lines).get(1, []), present, (lines, done))
                        # The other session's change never takes this one back.
                        lines, done = imap.command("FETCH 1 (FLAGS)")
                        self.assertIn("OK", done)
                        self.assertEqual(flag in flags_of(lines)[1], present, lines)
                imap.close()
            except BaseException as e:  # reported by the main thread
                errors.append(e)

        threads = [threading.Thread(target=toggle, args=(f,)) for f in ("\\Flagged", "\\Answered")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=240)
        if errors:
            raise errors[0]

    def test_uid_commands_after_another_sessions_expunge(self):
        cases = [
            ("UID FETCH 1:* (UID FLAGS)", rb"\* \d+ FETCH \(UID (\d+)"),
            ("UID STORE 1:* +FLAGS (\\Seen)", rb"\* \d+ FETCH \(UID (\d+)"),
            ("UID SEARCH ALL", None),
            ("UID COPY 1:* Trash", None),
        ]
        for n, (command, listed) in enumerate(cases):
            with self.subTest(command=command):
                name = "Sync%d" % n
                writer = self.session("bob")
                self.fill(writer, name, 4)
                reader = self.session("bob")
                lines, done = reader.command("SELECT %s" % name)
                self.assertIn("OK", done)
                writer.command("SELECT %s" % name)
                writer.command("STORE 2 +FLAGS (\\Deleted)")
                lines, done = writer.command("EXPUNGE")
                self.assertIn(b"* 2 EXPUNGE\r\n", lines)
                lines, done = reader.command(command)
                self.assertEqual(done.split()[1], "OK", (lines, done))
                self.assertIn(b"* 2 EXPUNGE\r\n", lines)
                if listed:
                    self.assertEqual([int(u) for l in lines for u in re.findall(listed, l)], [1, 3, 4])
                if command.startswith("UID SEARCH"):
                    self.assertIn(b"* SEARCH 1 3 4\r\n", lines)

    def test_mbsync_after_another_sessions_expunge(self):
        self.fill(self.session("carol"), "INBOX", 5)
        other = self.session("carol")
        other.command("SELECT INBOX")

        def expunge_first():
            other.command("STORE 1 +FLAGS (\\Deleted)")
            lines, done = other.command("EXPUNGE")
            assert b"* 1 EXPUNGE\r\n" in lines, lines

        proxy = ExpungeHookProxy(self.ports["imap4"], expunge_first)
        self.addCleanup(proxy.close)
        mbsync = Mbsync(self.folder.path, proxy.port, "carol",
                        "Far :remote:\nNear :local:\nPatterns INBOX\nSyncState *\nSync Pull\n")
        result = mbsync.run()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        subjects = []
        for sub in ("cur", "new"):
            d = os.path.join(mbsync.mail, "INBOX", sub)
            for n in os.listdir(d):
                with open(os.path.join(d, n), "rb") as f:
                    subjects += re.findall(rb"Subject: (m\d+)", f.read())
        self.assertEqual(sorted(subjects), [b"m1", b"m2", b"m3", b"m4"])


if __name__ == "__main__":
    unittest.main()
