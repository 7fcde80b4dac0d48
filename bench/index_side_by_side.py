"""Folder index side by side: ./Dorvex /alone (one or more builds) and Dovecot
on a 10,000-message INBOX on 127.0.0.1.

Figures, each the median of three runs with their spread, every system in
every run:
  select    the first SELECT of INBOX after 10,000 messages were delivered
            into it (the folder was empty and selected before);
  flags     FETCH 1:* (FLAGS RFC822.SIZE) right after that SELECT;
  reselect  SELECT in a later session (no change in the folder since);
  search    SEARCH 1:10 BODY x in that session;
  bodies    UID FETCH of 100 bodies (BODY.PEEK[]) in that session;
  store     STORE 1:* +FLAGS (\Seen) in that session (10,000 FETCH replies);
  pop3      the first POP3 login (USER, PASS, STAT) after one new delivery
            into the 10,000-message INBOX, which an earlier login listed;
  expunge   EXPUNGE of 1,000 messages marked deleted just before.
Each Dorvex figure is printed with its ratio to Dovecot's.

Messages are delivered as each store's own delivery writes them: for Dorvex
a file "time.number.thread,S=size" in wire form (written hidden, then
renamed), with the sizes readers serve (".W=octets") where that build's
delivery names them (one message sent by SMTP at start shows it), for
Dovecot a file in the maildir's new/. Dovecot (Debian
dovecot-imapd and dovecot-pop3d) runs from a temporary folder as
bench/side_by_side.py sets it up; no system instance is used.

Usage (as root for Dovecot):
  /usr/bin/python3 bench/index_side_by_side.py --dorvex after=build-bench/bin [--dorvex before=DIR]
"""
import os
import poplib
import re
import shutil
import smtplib
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from imap_side_by_side import (Client, DorvexSystem, DovecotSystem, message, run_builds,  # noqa: E402
                               wire_form)
from side_by_side import USER  # noqa: E402

import dorvex  # noqa: E402

MESSAGES = 10000
NOBODY = 65534


def pop3_login(port):
    client = poplib.POP3("127.0.0.1", port, timeout=600)
    client.user(USER)
    client.pass_("secret")
    count, _ = client.stat()
    client.quit()
    return count


class DorvexIndex(DorvexSystem):
    def __init__(self, name, bin_dir, services):
        # Each build's own programs make its folder, not those of a build set up before it.
        dorvex._installed.clear()
        super().__init__(name, bin_dir, services + ("smtp",))
        self.imap, self.pop3 = self.ports["imap4"], self.ports["pop3"]
        self.inbox = os.path.join(self.folder.path, "store", USER, "INBOX")
        self.serial = 0
        self.sized = self.delivery_names_sizes()

    def delivery_names_sizes(self):
        """Whether this build's delivery names a file with its served sizes."""
        with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=60) as smtp:
            smtp.sendmail("probe@remote.test", ["%s@example.test" % USER], message(0))
        deadline = time.time() + 60
        while time.time() < deadline:
            names = [n for n in os.listdir(self.inbox) if not n.startswith(".")] if os.path.isdir(self.inbox) else []
            if names:
                return ".W=" in names[0]
            time.sleep(0.1)
        raise RuntimeError("%s: the probe message was not delivered" % self.name)

    def empty(self):
        store = os.path.join(self.folder.path, "store", USER)
        shutil.rmtree(store, ignore_errors=True)
        os.makedirs(self.inbox)

    def deliver(self, texts):
        # As delivery names them: time.number.thread,S=size, no UID yet.
        for text in texts:
            self.serial += 1
            wire = wire_form(text)
            name = "%d.%d.1,S=%d" % (int(time.time()), self.serial, len(wire))
            if self.sized:
                name += "...W=%d" % len(text)
            temp = os.path.join(self.inbox, "." + name)
            with open(temp, "wb") as f:
                f.write(wire)
            os.rename(temp, os.path.join(self.inbox, name))


class DovecotIndex(DovecotSystem):
    def __init__(self, *args):
        super().__init__(*args)
        self.imap, self.pop3 = self.ports["imap"], self.ports["pop3"]
        self.home = os.path.join(self.mail, USER)
        self.serial = 0

    def empty(self):
        shutil.rmtree(self.home, ignore_errors=True)
        for sub in ("", "new", "cur", "tmp"):
            path = os.path.join(self.home, sub)
            os.makedirs(path, exist_ok=True)
            os.chown(path, NOBODY, NOBODY)

    def deliver(self, texts):
        for text in texts:
            self.serial += 1
            name = "%d.M%dP1.bench" % (int(time.time()), self.serial)
            temp = os.path.join(self.home, "tmp", name)
            with open(temp, "wb") as f:
                f.write(text)
            os.chown(temp, NOBODY, NOBODY)
            os.rename(temp, os.path.join(self.home, "new", name))


def measure(system, messages):
    figures = {}
    # select: an empty INBOX selected once, 10,000 delivered, a new SELECT.
    system.empty()
    client = Client(system.imap)
    client.command(b"LOGIN %s secret" % USER.encode())
    client.command(b"SELECT INBOX")
    client.close()
    system.deliver(messages)
    client = Client(system.imap)
    client.command(b"LOGIN %s secret" % USER.encode())
    start = time.perf_counter()
    reply = client.command(b"SELECT INBOX")
    figures["select"] = time.perf_counter() - start
    if b"* %d EXISTS" % MESSAGES not in reply:
        raise RuntimeError("%s: %r" % (system.name, reply[:200]))
    start = time.perf_counter()
    reply = client.command(b"FETCH 1:* (FLAGS RFC822.SIZE)")
    figures["flags"] = time.perf_counter() - start
    if reply.count(b" FETCH (") != MESSAGES:
        raise RuntimeError("%s: %d FETCH lines" % (system.name, reply.count(b" FETCH (")))
    client.close()
    # reselect, search, bodies, store: a later session, the folder unchanged since.
    time.sleep(1)  # the numbering's renames are past, as they are for a user's later session
    client = Client(system.imap)
    client.command(b"LOGIN %s secret" % USER.encode())
    start = time.perf_counter()
    reply = client.command(b"SELECT INBOX")
    figures["reselect"] = time.perf_counter() - start
    if b"* %d EXISTS" % MESSAGES not in reply:
        raise RuntimeError("%s: %r" % (system.name, reply[:200]))
    start = time.perf_counter()
    reply = client.command(b"SEARCH 1:10 BODY x")
    figures["search"] = time.perf_counter() - start
    if not reply.startswith(b"* SEARCH 1 2 3 4 5 6 7 8 9 10"):
        raise RuntimeError("%s: %r" % (system.name, reply[:200]))
    reply = client.command(b"FETCH 5001:5100 (UID)")
    uids = b",".join(re.findall(rb"UID (\d+)", reply))
    start = time.perf_counter()
    reply = client.command(b"UID FETCH %s (BODY.PEEK[])" % uids)
    figures["bodies"] = time.perf_counter() - start
    if reply.count(b" FETCH (") != 100:
        raise RuntimeError("%s: %d FETCH lines" % (system.name, reply.count(b" FETCH (")))
    start = time.perf_counter()
    reply = client.command(b"STORE 1:* +FLAGS (\\Seen)")
    figures["store"] = time.perf_counter() - start
    if reply.count(b" FETCH (") != MESSAGES:
        raise RuntimeError("%s: %d FETCH lines" % (system.name, reply.count(b" FETCH (")))
    client.close()
    # pop3: a login that lists the folder, one delivery, the login measured.
    pop3_login(system.pop3)
    system.deliver(messages[:1])
    start = time.perf_counter()
    count = pop3_login(system.pop3)
    figures["pop3"] = time.perf_counter() - start
    if count != MESSAGES + 1:
        raise RuntimeError("%s: STAT counts %d" % (system.name, count))
    # expunge: 1,000 messages marked deleted, then EXPUNGE.
    client = Client(system.imap)
    client.command(b"LOGIN %s secret" % USER.encode())
    client.command(b"SELECT INBOX")
    client.command(b"STORE 1:1000 +FLAGS.SILENT (\\Deleted)")
    start = time.perf_counter()
    reply = client.command(b"EXPUNGE")
    figures["expunge"] = time.perf_counter() - start
    if reply.count(b" EXPUNGE") != 1000:
        raise RuntimeError("%s: %d EXPUNGE lines" % (system.name, reply.count(b" EXPUNGE")))
    client.close()
    return figures


def main():
    messages = [message(i) for i in range(MESSAGES)]
    run_builds(__doc__, os.path.join("build-bench", "bin"), lambda system: measure(system, messages),
               ("select", "flags", "reselect", "search", "bodies", "store", "pop3", "expunge"), digits=4,
               dorvex_class=DorvexIndex, dovecot_class=DovecotIndex, protocols=("imap", "pop3"))


if __name__ == "__main__":
    main()
