"""The scheduler end to end, with the tick period shortened to 200 ms
(DORVEX_SCHEDULER_TICK_MS): a SEND MAIL task flushes the queue of a server
that is offline to an SMTP sink, DELETE MAIL purges old mail of the
accounts only, a busy log is rotated by size without losing a line, a user's
calendar task becomes a reminder in the mailbox, and SIGTERM stops the
server at once. A second server whose local time is just after midnight
(TZ) runs the nightly pass and makes a backup archive."""
import glob
import os
import poplib
import re
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, SmtpSink, free_port, item_markup, wait_for  # noqa: E402

TICK_MS = "200"
PASSWORD_MD5 = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"  # "secret"


def write_accounts(folder):
    folder.set_tables("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n"
                      "</item>\n</domain>\n<domainalias/>\n</database>\n")
    items = "".join("<item>\n<name>%s</name>\n<domain></domain>\n<password>%s</password>\n"
                    "<calendarcontrol>1</calendarcontrol>\n<accountstatus>0</accountstatus>\n"
                    "<usedmailquota>0</usedmailquota>\n<usedmailtotallimit>0</usedmailtotallimit>\n"
                    "<lastvisittime>0</lastvisittime>\n<createtime>0</createtime>\n</item>\n" % (name, PASSWORD_MD5)
                    for name in ("ann", "bob"))
    folder.set_tables("userauth.cfg", "<database>\n<user>\n%s</user>\n<useralias/>\n</database>\n" % items)
    folder.set_tables("mailgroup.cfg", "<database>\n<group/>\n</database>\n")


def scheduler_cfg(items):
    body = "".join(item_markup(**item) for item in items)
    return "<database>\n<scheduler>\n%s</scheduler>\n</database>\n" % body


# Runs on every tick and logs a refusal each time: the tests count ticks by it.
TICK_ITEM = {"name": "tick", "type": 1, "action": 4, "actiontime": 0, "deaddays": 0}
TICK_LINE = "Parameter is error that delete user's mail(s). scheduler: tick"


def set_age(path, days):
    then = time.time() - days * 86400
    os.utime(path, (then, then))


class SchedulerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.folder.env["DORVEX_SCHEDULER_TICK_MS"] = TICK_MS
        cls.sink = SmtpSink(cls.folder.path)
        cls.smtp_port, cls.pop3_port = free_port(), free_port()
        cls.folder.write_service_cfg({"admin": free_port(), "smtp": cls.smtp_port, "pop3": cls.pop3_port})
        write_accounts(cls.folder)
        # Offline: remote mail waits in the queue for a SEND MAIL task.
        cls.folder.merge("system.cfg", (
            "<database>\n<internet>\n<onlinemode>0</onlinemode>\n<useras>0</useras>\n</internet>\n"
            "<advanced>\n<parameter>\n<rotatelogsize>1</rotatelogsize>\n<logsize>20000</logsize>\n"
            "<historylog>500</historylog>\n</parameter>\n</advanced>\n"
            "<smtpoption>\n<option>\n<retryinterval>3600</retryinterval>\n</option>\n"
            "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>far.test:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n</database>\n") % cls.sink.port)
        cls.sink.wait_ready()

        # Old and new mail in ann's mailbox, and an old file that is no mailbox's.
        store = os.path.join(cls.folder.path, "store")
        for name, days in (("INBOX/100.1.1,S=3", 20), ("INBOX/200.2.2,S=3", 1), ("Trash/300.3.3,S=3", 20)):
            cls.folder.write("store/ann/" + name, "Subject: stored\r\n\r\nold\r\n.\r\n")
            set_age(os.path.join(store, "ann", name), days)
        cls.folder.write("store/stray/INBOX/400.4.4,S=3", "old")
        set_age(os.path.join(store, "stray", "INBOX", "400.4.4,S=3"), 20)
        cls.folder.set_tables("scheduler.cfg", scheduler_cfg([
            TICK_ITEM,
            {"name": "purge", "type": 1, "action": 4, "actiontime": 86400, "deaddays": 10, "folder": "100000"}]))

        # A task that has begun, with a reminder to ann and a stranger.
        cls.started = int(time.time()) - 5
        message = "Subject: Reminder\r\n\r\nDue since %DATE%, run %RUNDATE%\r\n"
        cls.folder.write("store/ann/calendar.dat", (
            "<database>\n<task>\n<item>\n<uid>T1</uid>\n<startdate>%d</startdate>\n<enddate>%d</enddate>\n"
            "<status>wait</status>\n<reminder>1</reminder>\n<remindertime>60</remindertime>\n"
            "<remindermailbox>ann@example.test</remindermailbox>\n<remindermessage>%s</remindermessage>\n"
            "</item>\n</task>\n</database>\n") % (cls.started, cls.started + 3600, message))

        cls.folder.start(output="dorvex.out")
        cls.folder.wait_for_port(cls.smtp_port)
        # Held: the server is offline.
        with smtplib.SMTP("127.0.0.1", cls.smtp_port, timeout=60) as client:
            client.sendmail("ann@example.test", ["ok@far.test"],
                            "From: ann@example.test\r\nSubject: held\r\n\r\nheld body\r\n")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        cls.sink.stop()

    def path(self, *names):
        return os.path.join(self.folder.path, *names)

    def log_text(self, name="system.log"):
        return "".join(self.folder.read(os.path.relpath(p, self.folder.path))
                       for p in glob.glob(self.path("logs", name + "*")))

    def sink_messages(self):
        return sorted(glob.glob(os.path.join(self.sink.folder, "*.eml")))

    def status_files(self):
        return [p for p in glob.glob(self.path("queue", "status", "*")) if not os.path.basename(p).startswith(".")]

    def test_1_send_mail_task_flushes_the_held_queue(self):
        wait_for(lambda: "delivery deferral" in self.log_text("queue.log"), "the held message", 30)
        # The calendar's reminder to ann may pass through the queue meanwhile.
        wait_for(lambda: len(self.status_files()) == 1, "the held message alone", 30)
        self.assertEqual(self.sink_messages(), [], "nothing leaves while offline")
        # A message settles 27 s before a pass takes it: age it by its name.
        self.folder.stop()
        for path in self.status_files():
            name = os.path.basename(path)
            old = re.sub(r"^\d+", str(int(time.time()) - 120), name)
            for sub in ("status", "header", "msg"):
                os.rename(self.path("queue", sub, name), self.path("queue", sub, old))
        text = self.folder.read("scheduler.cfg").replace(
            "</scheduler>", "<item>\r\n<name>flush</name>\r\n<type>1</type>\r\n<action>0</action>\r\n"
            "<actiontime>0</actiontime>\r\n</item>\r\n</scheduler>")
        self.folder.write("scheduler.cfg", text)
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.smtp_port)
        sent = wait_for(self.sink_messages, "the flushed message", 60)
        with open(sent[0], "rb") as f:
            self.assertIn(b"held body", f.read())
        wait_for(lambda: not self.status_files(), "an empty queue", 30)
        log = self.log_text()
        self.assertIn("[SEND MAIL] It is starting that sending remote mail. scheduler: flush", log)
        stamped = re.search(r"<name>flush</name>\r\n.*?<lastruntime>(\d+)</lastruntime>",
                            self.folder.read("scheduler.cfg"), re.S)
        self.assertIsNotNone(stamped)

    def test_2_delete_mail_purges_only_old_mail_of_accounts(self):
        wait_for(lambda: "Delete user's mail(s) scheduler end" in self.log_text(), "the purge", 30)
        self.assertFalse(os.path.exists(self.path("store", "ann", "INBOX", "100.1.1,S=3")))
        self.assertTrue(os.path.exists(self.path("store", "ann", "INBOX", "200.2.2,S=3")))
        self.assertTrue(os.path.exists(self.path("store", "ann", "Trash", "300.3.3,S=3")), "not in the mask")
        self.assertTrue(os.path.exists(self.path("store", "stray", "INBOX", "400.4.4,S=3")), "no account's")
        self.assertIn("ann@example.test                1 [INBOX: 1]", self.log_text())

    def test_3_busy_log_is_rotated_without_losing_a_line(self):
        # Three bursts, each well over the limit; the next burst waits for the rotation of the
        # one before, however slow the ticks are on a loaded machine.
        batch, sent = 500, 0
        for rotations in (1, 2, 3):
            while sent < batch * rotations:
                with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=60) as client:
                    client.ehlo("client.test")
                    # Fewer resets than the installation allows a session.
                    for _ in range(10):
                        client.mail("mark-%d@far.test" % sent)
                        client.rset()
                        sent += 1
            wait_for(lambda: os.path.exists(self.path("logs", "smtp.log.%d" % rotations)),
                     "rotation %d" % rotations, 60)
        text = self.log_text("smtp.log")
        found = re.findall(r"'mail from' = FROM:<mark-(\d+)@far\.test>", text)
        self.assertEqual(sorted(int(n) for n in found), list(range(sent)))
        # Size is checked once a tick, so a busy log overshoots by what came since the last tick:
        # here at most one burst, never without bound.
        for path in glob.glob(self.path("logs", "smtp.log.*")):
            self.assertLess(os.path.getsize(path), 20000 * 10, path)

    def test_4_calendar_task_becomes_a_reminder(self):
        wait_for(lambda: "<status>doing</status>" in self.folder.read("store/ann/calendar.dat"),
                 "the task under way", 30)
        client = wait_for(lambda: self.reminder_in_mailbox(), "the reminder", 30)
        self.assertIn("From: ann@example.test", client)
        self.assertRegex(client, r"Due since \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}, run ")
        self.assertNotIn("%DATE%", client)

    def reminder_in_mailbox(self):
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=30)
        try:
            pop.user("ann")
            pop.pass_("secret")
            for i in range(len(pop.list()[1])):
                text = b"\r\n".join(pop.retr(i + 1)[1]).decode()
                if "Subject: Reminder" in text:
                    return text
        finally:
            pop.quit()
        return None

    def test_5_sigterm_during_ticks_stops_at_once(self):
        self.assertIsNone(self.folder.process.poll())
        began = time.time()
        self.folder.process.terminate()
        self.folder.process.wait(timeout=30)
        self.assertLess(time.time() - began, 10)


class NightlyPassTest(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.folder.env["DORVEX_SCHEDULER_TICK_MS"] = TICK_MS
        # Local time 00:01 now, whatever the clock says: the nightly window.
        offset = (int(time.time()) - 60) % 86400
        self.folder.env["TZ"] = "<NIGHT>+%02d:%02d:%02d" % (offset // 3600, offset // 60 % 60, offset % 60)
        self.port = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.port})
        write_accounts(self.folder)
        self.folder.set_tables("scheduler.cfg", scheduler_cfg([TICK_ITEM]))
        self.folder.merge("system.cfg", (
            "<database>\n<backup>\n<databackup>\n<enabledatabackup>1</enabledatabackup>\n"
            "<backuptype>1</backuptype>\n<backupfilename>night-%Y%m%d</backupfilename>\n"
            "<intervaltime>1</intervaltime>\n<lastbackuptime>0</lastbackuptime>\n"
            "</databackup>\n</backup>\n</database>\n"))
        self.folder.write("store/ann/INBOX/1.1.1,S=5", "hello")
        self.folder.write("store/ann/mailsize.dat", "0S 0C\r\n999 9\r\n")

    def tearDown(self):
        self.folder.cleanup()

    def test_nightly_pass_backs_up_and_recounts_once(self):
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.port)
        def log():
            # The pass rotates system.log itself.
            return "".join(self.folder.read(os.path.relpath(p, self.folder.path))
                           for p in glob.glob(os.path.join(self.folder.path, "logs", "system.log*")))

        wait_for(lambda: "[Reset Mailbox SMSSetup] Finished" in log(), "the nightly pass", 60)
        archives = glob.glob(os.path.join(self.folder.path, "backup", "night-*_conf.zip"))
        self.assertEqual(len(archives), 1, os.listdir(os.path.join(self.folder.path, "backup")))
        listing = subprocess.run(["bsdtar", "-tf", archives[0]], capture_output=True, text=True, check=True)
        self.assertIn("system.cfg", listing.stdout.split())
        self.assertIn("userauth.cfg", listing.stdout.split())
        mail = glob.glob(os.path.join(self.folder.path, "backup", "night-*_mail", "ann.zip"))
        self.assertEqual(len(mail), 1)
        listing = subprocess.run(["bsdtar", "-tf", mail[0]], capture_output=True, text=True, check=True)
        self.assertIn("INBOX/1.1.1,S=5", listing.stdout.split())
        self.assertNotIn("<lastbackuptime>0</lastbackuptime>", self.folder.read("system.cfg"))
        users = self.folder.read("userauth.cfg")
        self.assertIn("<usedmailquota>999</usedmailquota>", users)
        # Many ticks fall into the window; the pass runs once.
        ticks = log().count(TICK_LINE)
        wait_for(lambda: log().count(TICK_LINE) >= ticks + 5, "five more ticks", 30)
        self.assertEqual(log().count("[SYSTEM BACKUP] Starting..."), 1)
        self.assertEqual(log().count("[Reset Domain Storage] Starting..."), 1)


if __name__ == "__main__":
    unittest.main()
