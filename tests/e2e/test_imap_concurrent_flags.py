"""Sessions that change one message's flags at once lose none of them: every
STORE either takes effect or is refused with NO, for imaplib sessions and for
mbsync moving a message away while another session flags it. UID commands
that follow another session's EXPUNGE answer the messages that remain with
OK, for a raw client and for mbsync, whose UID FETCH comes right after it."""
import imaplib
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


class HookProxy:
    """A TCP relay between clients and the server that, once armed, runs hook
    before it passes on the first client data holding trigger."""

    def __init__(self, server_port, trigger, hook):
        self.server_port = server_port
        self.trigger = trigger
        self.hook = hook
        self.armed = True
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.relay, args=(client,), daemon=True).start()

    def relay(self, client):
        server = socket.create_connection(("127.0.0.1", self.server_port))

        def down():
            while True:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)
            client.shutdown(socket.SHUT_WR)

        threading.Thread(target=down, daemon=True).start()
        while True:
            data = client.recv(65536)
            if not data:
                break
            with self.lock:
                if self.armed and self.trigger in data.upper():
                    self.armed = False
                    self.hook()
            server.sendall(data)
        server.shutdown(socket.SHUT_WR)

    def close(self):
        self.listener.close()


class ConcurrentFlagsTest(ImapServerTestCase):
    USERS = ("alice", "bob", "carol", "dave")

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
                m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
                m.login("alice", "secret")
                m.select("INBOX")
                for _ in range(ROUNDS):
                    for sign, present in (("+", True), ("-", False)):
                        typ, data = m.store("1", sign + "FLAGS", "(%s)" % flag)
                        refused = m.untagged_responses.pop("NO", None)
                        self.assertTrue(typ == "OK" and not refused, (typ, data, refused))
                        self.assertEqual(flag in data[0].decode(), present, data)
                        # The other session's change never takes this one back.
                        typ, data = m.fetch("1", "(FLAGS)")
                        self.assertEqual(flag in data[0].decode(), present, data)
                m.logout()
            except BaseException as e:  # reported by the main thread
                errors.append(e)

        threads = [threading.Thread(target=toggle, args=(f,)) for f in ("\\Flagged", "\\Answered")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=240)
        if errors:
            raise errors[0]

    def test_mbsync_deletion_beside_another_sessions_flag_changes(self):
        """mbsync moves a message away (\\Deleted, then expunge) while another
        session keeps changing the flags of every message: the message leaves
        INBOX, and the other session's last change stays."""
        self.fill(self.session("dave"), "INBOX", 4)
        other = self.session("dave")
        other.command("SELECT INBOX")
        stop = threading.Event()
        errors = []

        def toggle_all():
            try:
                while not stop.is_set():
                    for sign in "+-":
                        lines, done = other.command("STORE 1:* %sFLAGS.SILENT (\\Flagged)" % sign)
                        assert done.split()[1] in ("OK", "NO"), done
                # The message mbsync expunged is announced first.
                other.command("NOOP")
                lines, done = other.command("STORE 1:* +FLAGS.SILENT (\\Flagged)")
                assert "OK" in done, done
            except BaseException as e:  # reported by the main thread
                errors.append(e)

        toggler = threading.Thread(target=toggle_all)
        proxy = HookProxy(self.ports["imap4"], b"+FLAGS", toggler.start)
        self.addCleanup(proxy.close)
        mbsync = Mbsync(self.folder.path, proxy.port, "dave",
                        "Far :remote:\nNear :local:\nPatterns INBOX\nSyncState *\nSync All\nExpunge Both\n")
        with proxy.lock:
            proxy.armed = False
        result = mbsync.run()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        local = [os.path.join(mbsync.mail, "INBOX", sub, n) for sub in ("cur", "new")
                 for n in os.listdir(os.path.join(mbsync.mail, "INBOX", sub))]
        self.assertEqual(len(local), 4)
        os.remove(local[0])
        with proxy.lock:
            proxy.armed = True
        result = mbsync.run()
        stop.set()
        toggler.join(timeout=120)
        if errors:
            raise errors[0]
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse(proxy.armed, "mbsync sent no flag change")
        lines, done = other.command("FETCH 1:* (FLAGS)")
        lines = [l for l in lines if b" FETCH " in l]
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(all(b"\\Flagged" in l for l in lines), lines)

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

        proxy = HookProxy(self.ports["imap4"], b" UID FETCH ", expunge_first)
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
