"""The usage a mailbox's quota is judged by stays equal to its folder: with
many deliveries at once near the quota, after POP3 deletions, after kills
under delivery load (deliveries recorded by the queue but not yet put in
place are completed by the next start) and for a public mailbox, whose
messages lie directly in its folder."""
import base64
import imaplib
import os
import random
import re
import smtplib
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, pop3_login, root_admin, wait_for, write_admin_users, \
    write_mail_domain  # noqa: E402
from test_delivery import wait_for_empty_queue  # noqa: E402

SENDER = "postmaster@example.test"


def message(subject, size):
    """A message of exactly size octets on the wire (subjects of one width give one size)."""
    head = "Subject: %s\r\n\r\n" % subject
    line = "x" * 78 + "\r\n"
    body = line * ((size - len(head)) // len(line))
    return head + body + "y" * (size - len(head) - len(body))


def folder_usage(path, top_level_files):
    """(bytes, messages) of a mailbox folder as the server counts them: the size a
    name carries after its last "," as "S=", else the size on disk; hidden names
    (deliveries in progress) skipped; the files directly in a user's mailbox
    folder are the account's own, not messages."""
    size = count = 0
    for root, dirs, files in os.walk(path):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        if root == path and not top_level_files:
            continue
        for name in files:
            if name.startswith("."):
                continue
            tail = name[name.rfind(","):] if "," in name else ""
            match = re.match(r",S=(-?\d+)", tail)
            size += int(match.group(1)) if match and len(tail) >= 4 else os.path.getsize(os.path.join(root, name))
            count += 1
    return size, count


def file_usage(path):
    """(bytes, messages) the usage file adds up to: header lines (with "S" and
    "C") hold the limits, every other line with a blank adds to the totals."""
    size = count = 0
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            if " " not in line or ("S" in line and "C" in line):
                continue
            first, second = line.split(" ", 1)
            size += int(first)
            count += int(second.split()[0])
    return size, count


def send_all(port, recipient, subjects, size, errors):
    """One SMTP session sending one message per subject."""
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as client:
            client.ehlo("client.test")
            for subject in subjects:
                client.sendmail(SENDER, [recipient], message(subject, size))
    except Exception as e:  # noqa: BLE001 - reported by the test
        errors.append(e)


class QuotaUsageCase(unittest.TestCase):
    USERS = ["alice", "bob", "carol", "postmaster"]

    def setUp(self):
        self.folder = ProgramFolder()
        self.ports = {"admin": free_port(), "smtp": free_port(), "pop3": free_port()}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, self.USERS)

    def tearDown(self):
        self.folder.cleanup()

    def set_quota(self, quotas):
        """quotas: {user: (bytes, messages)}."""
        def change(inner):
            for user, (size, count) in quotas.items():
                inner = inner.replace("<name>%s</name>" % user, "<name>%s</name>\r\n<mailquota>%d</mailquota>\r\n"
                                      "<mailtotallimit>%d</mailtotallimit>" % (user, size, count))
            return inner
        self.folder.change_element("userauth.cfg", "database/user", change)

    def start(self):
        # After a kill the usage is counted again beside the open ports: what follows waits for the count.
        unclean = os.path.exists(os.path.join(self.folder.path, "running.mark"))
        counted = self.recounts()
        self.folder.serve([self.ports["smtp"], self.ports["pop3"], self.ports["admin"]])
        if unclean:
            wait_for(lambda: self.recounts() > counted, "the usage recount")

    def recounts(self):
        log = os.path.join(self.folder.path, "logs", "system.log")
        return self.folder.read("logs/system.log").count("Counted the usage of") if os.path.exists(log) else 0

    def mailbox(self, user):
        return os.path.join(self.folder.path, "store", user)

    def assert_usage_matches(self, user):
        usage = os.path.join(self.mailbox(user), "mailsize.dat")
        self.assertEqual(file_usage(usage), folder_usage(self.mailbox(user), False), user)
        return folder_usage(self.mailbox(user), False)

    def refusals(self):
        return self.folder.read("logs/queue.log").count("over the allowed quota")


class ParallelDeliveryTest(QuotaUsageCase):
    QUOTA = 100000
    SIZE = 10 * 1024

    def send_at_once(self, sessions, per_session, tag):
        errors = []
        threads = [threading.Thread(target=send_all, args=(
            self.ports["smtp"], "alice@example.test",
            ["%s %02d-%02d" % (tag, s, m) for m in range(per_session)], self.SIZE, errors))
            for s in range(sessions)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        wait_for_empty_queue(self.folder, timeout=240)

    def stored_sizes(self):
        inbox = os.path.join(self.mailbox("alice"), "INBOX")
        return [int(re.search(r",S=(\d+)", n).group(1)) for n in os.listdir(inbox) if not n.startswith(".")]

    def assert_full(self, sent, deleted=0):
        """The mailbox holds no more than its quota, no further message would fit,
        and every message sent is either stored or refused: none is lost."""
        size, count = self.assert_usage_matches("alice")
        self.assertLessEqual(size, self.QUOTA)
        self.assertGreater(size + max(self.stored_sizes()), self.QUOTA)
        self.assertEqual(self.refusals(), sent - deleted - count)
        return count

    def test_sessions_at_once_never_pass_the_quota_and_the_usage_stays_the_folders(self):
        self.set_quota({"alice": (self.QUOTA, 0)})
        self.start()
        self.send_at_once(10, 3, "first")
        count = self.assert_full(30)

        # Deletions give their room back, and the next messages at once take no more than it.
        client = pop3_login(self.ports["pop3"], "alice", "secret")
        for number in (1, 2):
            client.dele(number)
        client.quit()
        self.assertEqual(self.assert_usage_matches("alice")[1], count - 2)
        self.send_at_once(5, 1, "again")
        self.assert_full(30 + 5, deleted=2)


class ImapCopyTest(QuotaUsageCase):
    """Copies into a mailbox near its quota, from sessions at once: the room is
    judged and taken in one step, as for deliveries."""
    SIZE = 10 * 1024
    SESSIONS = 4

    def setUp(self):
        super().setUp()
        self.ports["imap4"] = free_port()
        self.folder.write_service_cfg(self.ports)

    def test_copies_at_once_take_no_more_than_the_room_left(self):
        # Three messages stored, room for one copy of them but not two.
        self.set_quota({"alice": (int(self.SIZE * 3 * 2.5), 0)})
        self.start()
        errors = []
        send_all(self.ports["smtp"], "alice@example.test", ["copy %d" % n for n in range(3)], self.SIZE, errors)
        self.assertEqual(errors, [])
        wait_for_empty_queue(self.folder)

        sessions = []
        for _ in range(self.SESSIONS):
            client = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
            client.login("alice", "secret")
            client.select("INBOX")
            sessions.append(client)
        sessions[0].create("Archive")
        ready = threading.Barrier(self.SESSIONS)
        answers = []

        def copy(client):
            ready.wait()
            answers.append(client.copy("1:3", "Archive")[0])

        threads = [threading.Thread(target=copy, args=(c,)) for c in sessions]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for client in sessions:
            client.logout()

        self.assertEqual(sorted(answers), ["NO"] * (self.SESSIONS - 1) + ["OK"])
        archive = os.path.join(self.mailbox("alice"), "Archive")
        self.assertEqual(len([n for n in os.listdir(archive) if not n.startswith(".")]), 3)
        size, _ = self.assert_usage_matches("alice")
        self.assertLessEqual(size, int(self.SIZE * 3 * 2.5))


class KillsUnderLoadTest(QuotaUsageCase):
    """Kills at random points of the deliveries: some land between a delivery's
    record and its publishing, which the next start completes."""
    KILLS = 6
    SIZE = 5 * 1024
    CAROL_QUOTA = 60000

    def delivered(self):
        return sum(folder_usage(self.mailbox(u), False)[1] for u in ("alice", "bob", "carol"))

    def test_usage_equals_the_folders_after_kills_and_restarts(self):
        self.set_quota({"carol": (self.CAROL_QUOTA, 0)})
        # Messages a kill left in a pass are tried again a minute later, not after ten.
        self.folder.set_children("system.cfg", "database/smtpoption/option", "<retryinterval>1</retryinterval>\n")
        rng = random.Random()
        for round_number in range(self.KILLS):
            self.start()
            stop = threading.Event()
            errors = []

            def load(user):
                n = 0
                while not stop.is_set():
                    send_all(self.ports["smtp"], user + "@example.test",
                             ["r%d %s %04d" % (round_number, user, n)], self.SIZE, errors)
                    n += 1

            senders = [threading.Thread(target=load, args=(u,)) for u in ("alice", "bob", "carol")
                       for _ in range(2)]
            for t in senders:
                t.start()
            # Deliveries are under way when the kill comes.
            before = self.delivered()
            wait_for(lambda: self.delivered() > before + 3, "deliveries", timeout=120)
            threading.Event().wait(rng.uniform(0, 0.3))
            self.folder.kill()
            stop.set()
            for t in senders:
                t.join()

        # Once every start has completed what its queue recorded and the queue
        # has delivered the rest, the files hold what the folders hold.
        self.start()
        wait_for_empty_queue(self.folder, timeout=240)
        for user in ("alice", "bob", "carol"):
            self.assert_usage_matches(user)
        self.assertLessEqual(folder_usage(self.mailbox("carol"), False)[0], self.CAROL_QUOTA)
        self.assertEqual(self.folder.read("logs/system.log").count("did not stop cleanly"), self.KILLS)


class PublicMailboxKillTest(QuotaUsageCase):
    NAME = "@News"
    SIZE = 2000

    def setUp(self):
        super().setUp()
        write_admin_users(self.folder)
        # bob files every message whose subject holds "NEWS" into the public mailbox.
        os.makedirs(self.mailbox("bob"), exist_ok=True)
        self.folder.write("store/bob/userinfo.dat", "<database>\n<filter>\n<item><filtername>news</filtername>"
                          "<filterfield>Subject</filterfield><filtertype>containnocase</filtertype>"
                          "<filtercontent>{BASE64}%s</filtercontent><enable>1</enable><action>2</action>"
                          "<mailfolder>%s</mailfolder></item>\n</filter>\n</database>\n"
                          % (base64.b64encode(b"NEWS").decode(), self.NAME))

    def public(self):
        return os.path.join(self.folder.path, "store", "@PubMBox", self.NAME)

    def deliver(self, count, tag):
        errors = []
        send_all(self.ports["smtp"], "bob@example.test", ["NEWS %s %d" % (tag, n) for n in range(count)],
                 self.SIZE, errors)
        self.assertEqual(errors, [])
        wait_for_empty_queue(self.folder)

    def test_a_public_mailbox_keeps_its_usage_and_limit_across_a_kill(self):
        self.start()
        self.assertEqual("success", root_admin(self.ports["admin"]).result(
            "13010", ("item", [("name", self.NAME), ("maxcount", 4), ("maxsize", 0),
                               ("writelist", "@example.test")])))
        self.deliver(3, "before")
        usage = self.public() + ".dat"
        self.assertEqual(file_usage(usage), folder_usage(self.public(), True))
        self.assertEqual(folder_usage(self.public(), True)[1], 3)

        self.folder.kill()
        self.start()
        self.assertIn("did not stop cleanly", self.folder.read("logs/system.log"))
        self.assertEqual(file_usage(usage), folder_usage(self.public(), True))
        self.assertTrue(self.folder.read(os.path.relpath(usage, self.folder.path)).startswith("0S 4C\r\n"))

        self.deliver(3, "after")
        self.assertEqual(folder_usage(self.public(), True)[1], 4)
        self.assertEqual(file_usage(usage), folder_usage(self.public(), True))
        self.assertEqual(self.folder.read("logs/queue.log").count("public maildir is over the allowed quota"), 2)


if __name__ == "__main__":
    unittest.main()
