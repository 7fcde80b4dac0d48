"""The virus check switched on through the admin service holds for the next
message, not only from the next queue scan: a message with the test virus
sent right after the save's reply is stopped, a clean one is scanned and
delivered. The save's reply warns when the scanner is slow on its test
message, and, when scanning is switched off, says how many messages not yet
scanned (held, or waiting for a worker) now go out unscanned; each is
logged as it goes."""
import email
import os
import re
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, root_admin, wait_for, write_admin_users, write_mail_domain  # noqa: E402
from test_admintables import SCANNER, antivirus  # noqa: E402
from test_delivery import mailbox_files, wait_for_empty_queue  # noqa: E402
from virusforms import EICAR, attach  # noqa: E402


class VirusSwitchTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.ports = {"admin": free_port(), "smtp": free_port()}
        self.folder.write_service_cfg(self.ports)
        write_mail_domain(self.folder, ["ann"])
        write_admin_users(self.folder)
        self.folder.write("scanner.py", SCANNER)
        # A scanner without its signatures, and one slow to start.
        self.folder.write("broken.py", "import sys\nprint('ERROR: no signatures')\nsys.exit(2)\n")
        self.folder.write("slow.py", "import time\ntime.sleep(1.5)\n")
        # Held mail is tried every second.
        self.folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<retryinterval>1</retryinterval>\n"
                          "</option>\n</smtpoption>\n</database>\n")

    def serve(self, options=""):
        if options:
            self.folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n%s</option>\n</smtpoption>\n"
                                            "</database>\n" % options)
        self.folder.serve(self.ports.values(), output="dorvex.out")

    def tearDown(self):
        self.folder.cleanup()

    def subjects(self, user):
        found = []
        for path in mailbox_files(self.folder, user):
            with open(path, "rb") as f:
                found.append(email.message_from_bytes(f.read())["Subject"])
        return found

    def held(self):
        """Queued messages whose first pass waits: tried, still new. A scan
        that failed in the second the message arrived leaves its retry time
        equal to its creation time: its recipients say why it waits."""
        count = 0
        status = os.path.join(self.folder.path, "queue", "status")
        for name in os.listdir(status):
            if name.startswith("."):
                continue
            try:
                with open(os.path.join(status, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except FileNotFoundError:  # renamed over by an update
                continue
            field = lambda tag: int(re.search(r"<%s>(\d*)</%s>" % (tag, tag), text).group(1) or 0)
            tried = (field("retrytime") > field("createtime")
                     or "<info>delivery deferral: the message could not be scanned for viruses</info>" in text)
            count += field("flag") == 0 and tried
        return count

    def test_a_message_sent_right_after_the_switch_is_scanned(self):
        self.serve()
        admin = root_admin(self.ports["admin"])
        reply = admin.request("12514", ("antivirussetup", antivirus(self.folder, "FOUND")))
        self.assertEqual("success", reply.findtext("result"))
        self.assertIsNone(reply.findtext("warning"))
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            client.sendmail("sam@example.test", ["ann@example.test"], attach("infected", "eicar.com", EICAR))
            client.sendmail("sam@example.test", ["ann@example.test"], attach("clean", "notes.txt", b"notes"))
        wait_for(lambda: "the message has been infected virus" in self.folder.read("logs/queue.log"),
                 "the virus found")
        wait_for(lambda: "clean" in self.subjects("ann"), "the clean message")
        wait_for_empty_queue(self.folder)
        self.assertEqual(["clean"], [s for s in self.subjects("ann") if s in ("infected", "clean")])

    def test_a_scanner_slow_on_the_test_message_is_warned_of(self):
        self.serve()
        admin = root_admin(self.ports["admin"])
        setup = [(n, v) for n, v in antivirus(self.folder, "FOUND") if n not in ("commandline", "waittimeout")]
        reply = admin.request("12514", ("antivirussetup", setup + [
            ("waittimeout", 2), ("commandline", os.path.join(self.folder.path, "slow.py") + " %TEMPDIR%")]))
        self.assertEqual("success", reply.findtext("result"))
        self.assertRegex(reply.findtext("warning") or "",
                         r"(used \d+ of the 2 seconds|did not finish in \d+ seconds).*/usr/bin/clamdscan")

    def test_switching_off_says_how_many_held_messages_go_out_unscanned(self):
        self.serve()
        admin = root_admin(self.ports["admin"])
        setup = [(n, v) for n, v in antivirus(self.folder, "FOUND") if n != "commandline"]
        # Without its folder placeholder every scan fails at once, in the
        # second its message arrived as a rule.
        broken = setup + [("commandline", os.path.join(self.folder.path, "broken.py"))]
        self.assertEqual("success", admin.result("12514", ("antivirussetup", broken)))
        subjects = ["infected %d" % n for n in range(3)] + ["clean %d" % n for n in range(3)]
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            for subject in subjects:
                content = (subject.startswith("infected") and ("eicar.com", EICAR)) or ("notes.txt", b"notes")
                client.sendmail("sam@example.test", ["ann@example.test"], attach(subject, *content))
        wait_for(lambda: self.held() == len(subjects), "all held")
        self.assertEqual([], [s for s in self.subjects("ann") if s in subjects])
        reply = admin.request("12514", ("antivirussetup", [(n, 0 if n == "active" else v) for n, v in broken]))
        self.assertEqual("success", reply.findtext("result"))
        self.assertIn("Scanning is off, so the 6 messages not yet scanned (6 of them held for the anti-virus "
                      "scan) will be delivered unscanned.", reply.findtext("warning") or "")
        # Off means off: all go out, once each.
        wait_for(lambda: sorted(s for s in self.subjects("ann") if s in subjects) == sorted(subjects),
                 "all delivered")
        wait_for_empty_queue(self.folder)
        self.assertEqual(len(subjects), len([s for s in self.subjects("ann") if s in subjects]))
        # Switched off with nothing held: no warning.
        self.assertEqual("success", admin.result("12514", ("antivirussetup", broken)))
        reply = admin.request("12514", ("antivirussetup", [(n, 0 if n == "active" else v) for n, v in broken]))
        self.assertIsNone(reply.findtext("warning"))

    def test_switching_off_counts_and_logs_the_backlog_not_yet_scanned(self):
        # One worker for new mail and a scanner that takes a second: mail
        # accepted while scanning is on waits for its scan in a backlog.
        self.serve("<deliverythreads>1</deliverythreads>\n")
        self.folder.write("slowscanner.py", "import time\ntime.sleep(1)\n" + SCANNER)
        admin = root_admin(self.ports["admin"])
        setup = [(n, v) for n, v in antivirus(self.folder, "FOUND") if n != "commandline"]
        setup.append(("commandline", os.path.join(self.folder.path, "slowscanner.py") + " %TEMPDIR%"))
        self.assertEqual("success", admin.result("12514", ("antivirussetup", setup)))
        subjects = ["infected %d" % n for n in range(8)]
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as client:
            for subject in subjects:
                client.sendmail("sam@example.test", ["ann@example.test"], attach(subject, "eicar.com", EICAR))
        stopped = lambda: self.folder.read("logs/queue.log").count("the message has been infected virus. (#1.0.4)")
        wait_for(lambda: stopped() >= 1, "the first virus stopped")
        reply = admin.request("12514", ("antivirussetup", [(n, 0 if n == "active" else v) for n, v in setup]))
        self.assertEqual("success", reply.findtext("result"))
        warned = re.search(r"Scanning is off, so the (\d+) messages? not yet scanned", reply.findtext("warning") or "")
        wait_for(lambda: stopped() + len([s for s in self.subjects("ann") if s in subjects]) == len(subjects),
                 "every message stopped or delivered")
        wait_for_empty_queue(self.folder)
        delivered = [s for s in self.subjects("ann") if s in subjects]
        log = self.folder.read("logs/queue.log")
        let_go = re.findall(r"anti-virus scanning is off: message\[([^]]+)\], accepted while it was on, is "
                           r"delivered unscanned\.", log)
        # Each went its one way; the backlog went out unscanned, each one
        # logged and counted in the warning.
        self.assertEqual(len(subjects), stopped() + len(delivered))
        self.assertGreaterEqual(len(delivered), 1, "no backlog was left at the switch")
        self.assertEqual(len(delivered), len(set(let_go)), log)
        self.assertIsNotNone(warned, reply.findtext("warning"))
        self.assertGreaterEqual(int(warned.group(1)), len(delivered))
        self.assertLessEqual(int(warned.group(1)), len(subjects))


if __name__ == "__main__":
    unittest.main()
