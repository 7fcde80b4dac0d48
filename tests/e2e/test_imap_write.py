"""IMAP clients change the mailbox: folders, APPEND, STORE, COPY, SEARCH and
the quendrix settings dialogue, with python imaplib, mbsync and raw sockets
against the real Dorvex."""
import imaplib
import os
import re
import shutil
import smtplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import Mbsync, ProgramFolder, free_port, quendrix, root_admin, write_admin_users, \
    write_mail_domain  # noqa: E402

USERS = ["alice", "bob", "carol", "dave", "erin", "frank", "gina", "hank", "ivan", "judy"]


def wire_form(text):
    """A message as the store keeps it: dot-stuffed, ending in CR LF "." CR LF."""
    lines = text.split(b"\r\n")
    return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines) + b".\r\n"


def message(subject, body=b"hello\r\n", extra=b""):
    return (b"From: Joe <joe@remote.test>\r\nTo: x@example.test\r\nSubject: " + subject + b"\r\n" + extra +
            b"Date: Tue, 5 Nov 2002 10:00:00 +0800\r\n\r\n" + body)


def wait_until(condition, timeout=60):
    """Polls for a state the server reaches on its own (no event to await)."""
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            raise TimeoutError("condition not reached")
        time.sleep(0.02)


def answer(call, *args):
    """The type and text of a reply. The system's own refusals begin "No", which the protocol
    allows (its words ignore case) but imaplib does not parse: it raises abort on them."""
    try:
        typ, data = call(*args)
        return typ.upper(), data
    except imaplib.IMAP4.abort as e:
        refusal = re.search(r"unexpected response: b'\S+ (\w+) (.*)'$", str(e))
        if not refusal:
            raise
        return refusal.group(1).upper(), [refusal.group(2).encode()]
    except imaplib.IMAP4.error as e:
        # A BAD reply, which imaplib raises as an error.
        if " command error: BAD " not in str(e):
            raise
        return "BAD", [str(e).split(" command error: BAD ", 1)[1].encode()]


def usage_totals(path):
    """Sum of the total lines of a usage file (the header line excluded)."""
    size = count = 0
    with open(path, "rb") as f:
        for line in f.read().split(b"\r\n"):
            if not line or b"S" in line:
                continue
            s, c = line.split(b" ")
            size += int(s)
            count += int(c)
    return size, count


class ImapWriteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.ports = {name: free_port() for name in ("admin", "smtp", "imap4")}
        cls.folder.write_service_cfg(cls.ports)
        write_mail_domain(cls.folder, USERS)
        write_admin_users(cls.folder)
        cls.folder.start()
        for name in cls.ports:
            cls.folder.wait_for_port(cls.ports[name])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def mailbox(self, user, *parts):
        return os.path.join(self.folder.path, "store", user, *parts)

    def files(self, user, folder="INBOX"):
        # Names without the client size the server keeps after the letters.
        names = os.listdir(self.mailbox(user, *folder.split("/")))
        return sorted(re.sub(r"\.W=\d+$", "", n) for n in names)

    def login(self, user):
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        m.login(user, "secret")
        self.addCleanup(lambda: m.shutdown() if m.state != "LOGOUT" else None)
        return m

    def raw(self, user=None):
        s = socket.create_connection(("127.0.0.1", self.ports["imap4"]), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rwb")
        self.addCleanup(f.close)
        f.readline()
        if user:
            f.write(b"l LOGIN %s secret\r\n" % user.encode())
            f.flush()
            self.assertEqual(f.readline(), b"l OK LOGIN OK.\r\n")
        return s, f

    def test_folder_tree_create_rename_delete(self):
        m = self.login("alice")
        self.assertEqual(m.create("Projects"), ("OK", [b'"Projects" created.']))
        self.assertEqual(m.create("Projects/Plans")[0], "OK")
        self.assertEqual(m.create("Archive/")[0], "OK")
        self.assertEqual(m.create("Nowhere/Deep")[0], "OK")  # the missing parent is made too
        self.assertTrue(os.path.isdir(self.mailbox("alice", "Nowhere", "Deep")))
        self.assertEqual(answer(m.create, "projects")[0], "NO")  # exists already, in any case
        self.assertTrue(os.path.isdir(self.mailbox("alice", "Projects", "Plans")))
        self.assertEqual(m.subscribe("Projects/Plans")[0], "OK")
        self.assertEqual(answer(m.subscribe, "Missing")[0], "NO")
        self.assertEqual(m.lsub()[1], [b'() "/" "Projects/Plans"'])
        m.append("Projects/Plans", None, None, message(b"plan"))
        m.select("Projects/Plans")
        validity = m.untagged_responses["UIDVALIDITY"][0]
        self.assertEqual(answer(m.rename, "Projects", "Archive/Projects")[0], "NO")  # holds the selected folder
        m.close()

        self.assertEqual(m.rename("Projects", "Archive/Projects")[0], "OK")
        self.assertEqual(answer(m.rename, "Archive/Projects", "Archive")[0], "NO")  # the name is taken
        self.assertEqual(answer(m.rename, "INBOX", "Old")[0], "NO")
        self.assertEqual(answer(m.rename, "Archive", "Archive/Projects/Inside")[0], "NO")  # into itself
        names = [l.decode() for l in m.list()[1]]
        self.assertIn('() "/" "Archive/Projects/Plans"', names)
        self.assertNotIn('() "/" "Projects"', names)
        # The subfolder's counters and subscription moved along with it.
        m.select("Archive/Projects/Plans")
        self.assertEqual(m.untagged_responses["UIDVALIDITY"][0], validity)
        self.assertEqual(m.uid("FETCH", "1", "(UID)")[1], [b"1 (UID 1)"])
        self.assertEqual(m.lsub()[1], [b'() "/" "Archive/Projects/Plans"'])
        self.assertEqual(answer(m.delete, "Archive/Projects/Plans"), ("NO", [b"Can not delete selected folder."]))
        m.close()

        # A folder with subfolders is refused before anything in it goes.
        m.append("Archive/Projects", None, None, message(b"keep"))
        before = usage_totals(self.mailbox("alice", "mailsize.dat"))
        self.assertEqual(answer(m.delete, "Archive/Projects"), ("NO", [b"Deleted folder failure."]))
        self.assertEqual(len(self.files("alice", "Archive/Projects")), 2)  # one message, one subfolder
        self.assertEqual(m.delete("Archive/Projects/Plans")[0], "OK")
        self.assertEqual(m.delete("Archive/Projects")[0], "OK")
        self.assertFalse(os.path.exists(self.mailbox("alice", "Archive", "Projects")))
        after = usage_totals(self.mailbox("alice", "mailsize.dat"))
        self.assertEqual(after[1], before[1] - 2)
        self.assertEqual(answer(m.delete, "INBOX"), ("NO", [b"Can not delete this folder."]))
        self.assertEqual(m.create("Sent/2004")[0], "OK")
        self.assertEqual(m.delete("Sent/2004")[0], "OK")
        with open(self.mailbox("alice", "mailbox.dat"), "rb") as f:
            dat = f.read()
        self.assertNotIn(b"[projects", dat)
        self.assertNotIn(b"[archive\\projects\\plans]", dat)
        m.logout()

    def test_folder_names_that_leave_the_tree_are_refused(self):
        os.makedirs(self.mailbox("ivan", "INBOX"), exist_ok=True)
        m = self.login("carol")
        m.select("INBOX")
        own = sorted(os.listdir(self.mailbox("carol")))
        for name in ("../bob", "../bob/Evil", "Sent/../../bob", "a\\b", "..", ".hidden", "@x", "Sent/./x"):
            self.assertEqual(answer(m.create, '"%s"' % name.replace("\\", "\\\\"))[0], "NO", name)
            self.assertEqual(answer(m.rename, "Sent", '"%s"' % name.replace("\\", "\\\\"))[0], "NO", name)
            self.assertEqual(answer(m.delete, '"%s"' % name.replace("\\", "\\\\"))[0], "NO", name)
        self.assertEqual(answer(m.rename, "../ivan/INBOX", "Stolen")[0], "NO")
        self.assertEqual(answer(m.append, "../ivan/INBOX", None, None, message(b"x"))[0], "NO")
        self.assertEqual(answer(m.copy, "1", "../ivan/INBOX")[0], "NO")
        m.logout()
        self.assertEqual(sorted(os.listdir(self.mailbox("ivan"))), ["INBOX"])
        self.assertEqual(os.listdir(self.mailbox("ivan", "INBOX")), [])
        self.assertEqual(sorted(os.listdir(self.mailbox("carol"))), own)

    def test_append_stores_the_draft_in_wire_form(self):
        draft = message(b"draft", b"first line\r\n.starts with a dot\r\n..two dots\r\n.\r\nlast\r\n")
        m = self.login("dave")
        typ, data = m.append("Draft", r"(\Draft \Seen)", None, draft)
        self.assertEqual(typ, "OK")
        code = re.match(rb"\[APPENDUID (\d+) (\d+)\] APPEND completed\.", data[0])
        self.assertIsNotNone(code, data)
        [name] = os.listdir(self.mailbox("dave", "Draft"))
        self.assertTrue(
            name.endswith(",S=%d.%s.ST.W=%d" % (len(wire_form(draft)), code.group(2).decode(), len(draft))), name
        )
        with open(self.mailbox("dave", "Draft", name), "rb") as f:
            self.assertEqual(f.read(), wire_form(draft))
        self.assertEqual(usage_totals(self.mailbox("dave", "mailsize.dat")), (len(wire_form(draft)), 1))
        # A date-time and a flag list in any case; the message comes back byte for byte.
        text = message(b"second", b"no line end at the end")
        self.assertEqual(m.append("Draft", r"(\FLAGGED $Label)", '"05-Nov-2002 10:00:00 +0800"', text)[0], "OK")
        m.select("Draft")
        typ, data = m.uid("FETCH", code.group(2), "(FLAGS BODY.PEEK[])")
        self.assertEqual(data[0][1], draft)
        self.assertIn(rb"FLAGS (\Seen \Draft)", data[0][0])
        typ, data = m.fetch("2", "(FLAGS RFC822.SIZE BODY.PEEK[])")
        self.assertEqual(data[0][1], text)  # the last line without its end, as sent
        self.assertIn(b"RFC822.SIZE %d " % len(text), data[0][0])
        self.assertIn(rb"FLAGS (\Flagged)", data[0][0])
        for bad in (("Missing", None), ("Draft", "()x")):
            self.assertEqual(answer(m.append, bad[0], bad[1], None, b"x")[0], "NO")
        m.logout()

    def test_partial_append_leaves_no_file(self):
        inbox = self.mailbox("erin", "INBOX")
        m = self.login("erin")
        m.append("INBOX", None, None, message(b"whole"))
        m.logout()
        stored = os.listdir(inbox)
        with open(self.mailbox("erin", "mailsize.dat"), "rb") as usage:
            before = usage.read()
        s, f = self.raw("erin")
        f.write(b"a APPEND INBOX {1000}\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"+ Go ahead\r\n")
        f.write(b"Subject: cut\r\n\r\n" + b"x" * 400)
        f.flush()
        wait_until(lambda: any(n.startswith(".") for n in os.listdir(inbox)))
        s.shutdown(socket.SHUT_RDWR)
        s.close()
        wait_until(lambda: os.listdir(inbox) == stored)
        with open(self.mailbox("erin", "mailsize.dat"), "rb") as usage:
            self.assertEqual(usage.read(), before)
        # A refused APPEND with a literal sent unasked does not read it as commands.
        s, f = self.raw("erin")
        f.write(b"b APPEND Missing {10+}\r\nc LOGOUT\r\n\r\nd NOOP\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"b NO [TRYCREATE] The folder does not exist.\r\n")
        self.assertEqual(f.readline(), b"d OK NOOP completed.\r\n")

    def test_store_flags_in_the_file_names(self):
        m = self.login("frank")
        for i in range(3):
            m.append("INBOX", None, None, message(b"s%d" % i))
        m.select("INBOX")
        typ, data = m.store("1:*", "+FLAGS", r"(\Seen \Flagged)")
        self.assertEqual(data, [rb"%d (FLAGS (\Seen \Flagged))" % i for i in (1, 2, 3)])
        self.assertTrue(all(n.endswith(".FS") for n in self.files("frank")), self.files("frank"))
        typ, data = m.store("2", "-FLAGS", r"(\Seen \Flagged)")
        self.assertTrue(self.files("frank")[1].endswith(".U"), self.files("frank"))
        typ, data = m.uid("STORE", "3", "FLAGS", r"(\Answered \Deleted)")
        self.assertEqual(data, [rb"3 (UID 3 FLAGS (\Answered \Deleted))"])
        self.assertTrue(self.files("frank")[2].endswith(".UDR"), self.files("frank"))
        typ, data = m.store("1", "+FLAGS.SILENT", r"(\Draft)")
        self.assertEqual(data, [None])
        self.assertTrue(self.files("frank")[0].endswith(".FST"), self.files("frank"))
        self.assertEqual(answer(m.store, "1", "X-FLAGS", r"(\Seen)")[0], "BAD")
        self.assertEqual(answer(m.store, "7", "+FLAGS", r"(\Seen)")[0], "BAD")
        self.assertEqual(m.uid("STORE", "7", "+FLAGS", r"(\Seen)"), ("OK", [None]))
        self.assertEqual(m.expunge(), ("OK", [b"3"]))
        self.assertEqual(len(self.files("frank")), 2)
        m.close()
        # Read-only: no flag changes, no expunge.
        m.select("INBOX", readonly=True)
        self.assertEqual(answer(m.store, "1", "+FLAGS", r"(\Deleted)")[0], "NO")
        self.assertEqual(answer(m.store, "1", "+FLAGS", r"(\Answered)")[0], "NO")
        self.assertEqual(answer(m.expunge)[0], "NO")
        m.logout()
        self.assertEqual(len(self.files("frank")), 2)

    def test_copy_is_all_or_nothing_under_the_quota(self):
        m = self.login("gina")
        sizes = []
        for i in range(3):
            text = message(b"c%d" % i, b"x" * 500 + b"\r\n")
            sizes.append(len(wire_form(text)))
            m.append("INBOX", r"(\Seen)", None, text)
        usage = self.mailbox("gina", "mailsize.dat")
        used = usage_totals(usage)
        self.assertEqual(used, (sum(sizes), 3))
        # The administrator leaves room for two more copies but not for three.
        self.assertEqual(root_admin(self.ports["admin"]).result("1041112", name="gina", domain="",
                                                                mailquota=sum(sizes) * 2 - 10), "success")
        m.select("INBOX")
        self.assertEqual(answer(m.copy, "1:3", "Trash"), ("NO", [b"[OVERQUOTA] error in quota."]))
        self.assertEqual(self.files("gina", "Trash"), [])
        self.assertEqual(usage_totals(usage), used)
        typ, data = m.copy("2:3", "Trash")
        self.assertEqual(typ, "OK")
        self.assertRegex(data[0], rb"^\[COPYUID \d+ 2:3 1:2\] COPY completed\.$")
        self.assertEqual(answer(m.uid, "COPY", "1", "Trash"), ("NO", [b"[OVERQUOTA] error in quota."]))
        copies = self.files("gina", "Trash")
        self.assertEqual(len(copies), 2)
        # Flags travel with the copy, which is new (N) in its folder.
        self.assertTrue(all(n.endswith(".SN") for n in copies), copies)
        self.assertEqual(usage_totals(usage), (sum(sizes) + sizes[1] + sizes[2], 5))
        self.assertEqual(answer(m.copy, "1", "Nowhere")[0], "NO")
        self.assertEqual(answer(m.copy, "9", "Trash")[0], "BAD")
        self.assertEqual(m.uid("COPY", "9", "Trash")[0], "OK")  # no such UID: nothing to copy
        m.select("Trash")
        typ, data = m.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual([d[1] for d in data if isinstance(d, tuple)],
                         [b"Subject: c1\r\n\r\n", b"Subject: c2\r\n\r\n"])
        m.logout()

    def test_copies_share_the_data_and_go_their_own_ways(self):
        m = self.login("judy")
        texts = [message(b"k%d" % i, b".dot\r\n" + b"y" * i + b"\r\n") for i in range(3)]
        for text in texts:
            m.append("INBOX", r"(\Seen)" if text is texts[1] else None, None, text)
        m.select("INBOX")
        typ, data = m.copy("1:3", "Trash")
        self.assertEqual(typ, "OK")
        self.assertRegex(data[0], rb"^\[COPYUID \d+ 1:3 1:3\] COPY completed\.$")
        inbox, trash = self.mailbox("judy", "INBOX"), self.mailbox("judy", "Trash")
        # Each copy is a second name of its message's file: no data written.
        sources = {os.stat(os.path.join(inbox, n)).st_ino for n in os.listdir(inbox)}
        copies = {os.stat(os.path.join(trash, n)).st_ino for n in os.listdir(trash)}
        self.assertEqual(copies, sources)
        self.assertFalse([n for n in os.listdir(trash) if n.startswith(".")])
        # Flags and expunges of either side leave the other alone.
        before = sorted(os.listdir(inbox))
        other = self.login("judy")
        other.select("Trash")
        self.assertEqual(other.store("1:3", "+FLAGS", r"(\Flagged)")[0], "OK")
        self.assertEqual(sorted(os.listdir(inbox)), before)
        m.store("1:3", "+FLAGS.SILENT", r"(\Deleted)")
        self.assertEqual(m.expunge()[1], [b"1", b"1", b"1"])
        typ, data = other.fetch("1:3", "(FLAGS BODY.PEEK[])")
        bodies = [d[1] for d in data if isinstance(d, tuple)]
        self.assertEqual(bodies, texts)
        self.assertTrue(all(b"\\Flagged" in d[0] for d in data if isinstance(d, tuple)), data)
        # A copy into the folder it comes from is a message of its own there.
        typ, data = other.copy("2", "Trash")
        self.assertRegex(data[0], rb"^\[COPYUID \d+ 2 4\] COPY completed\.$")
        other.store("2", "+FLAGS", r"(\Deleted)")
        other.expunge()
        typ, data = other.uid("FETCH", "1:*", "(BODY.PEEK[])")
        self.assertEqual([d[1] for d in data if isinstance(d, tuple)], [texts[0], texts[2], texts[1]])
        other.logout()
        m.logout()

    def test_search_keys_nest_and_match_without_case(self):
        m = self.login("hank")
        messages = [
            (message(b"Hello World", b"short\r\n", b"X-Mailer: Abc 1\r\n"), r"(\Seen)"),
            (message(b"quarterly report", b"y" * 3000 + b"\r\n"), r"(\Flagged)"),
            (message(b"lunch", b"see the ATTACHED menu\r\n"), None),
            (b"From: alice@example.test\r\nSubject: old\r\nDate: Mon, 1 Feb 1999 10:00:00 +0000\r\n\r\nold\r\n",
             r"(\Seen \Deleted)"),
        ]
        for text, flags in messages:
            m.append("INBOX", flags, None, text)
        m.select("INBOX")

        def search(*keys, uid=False):
            typ, data = m.uid("SEARCH", *keys) if uid else m.search(None, *keys)
            self.assertEqual(typ, "OK", keys)
            return data[0].decode()

        self.assertEqual(search("ALL"), "1 2 3 4")
        self.assertEqual(search("SUBJECT", "hello"), "1")  # any case
        self.assertEqual(search("HEADER", "X-Mailer", "abc"), "1")
        self.assertEqual(search("HEADER", "X-Mailer", '""'), "1")
        self.assertEqual(search("FROM", "ALICE"), "4")
        self.assertEqual(search("BODY", "attached"), "3")
        self.assertEqual(search("TEXT", "quarterly"), "2")
        self.assertEqual(search("LARGER", "2000"), "2")
        self.assertEqual(search("SMALLER", "2000", "SMALLER", "5000"), "1 3 4")
        self.assertEqual(search("OR", "SEEN", "FLAGGED"), "1 2 4")
        self.assertEqual(search("NOT", "SEEN"), "2 3")
        self.assertEqual(search("NOT", "OR", "SEEN", "FLAGGED"), "3")
        self.assertEqual(search("OR", "NOT", "SEEN", "FLAGGED"), "2 3")
        self.assertEqual(search("(OR SEEN FLAGGED) UNDELETED"), "1 2")
        self.assertEqual(search("OR", "1:2", "4"), "1 2 4")
        self.assertEqual(search("2:*", "NOT", "DELETED"), "2 3")
        self.assertEqual(search("SENTBEFORE", "1-Jan-2000"), "4")
        self.assertEqual(search("SENTON", "5-Nov-2002"), "1 2 3")
        self.assertEqual(search("SINCE", time.strftime("%d-%b-%Y")), "1 2 3 4")
        self.assertEqual(search("BEFORE", "1-Jan-2000"), "")
        self.assertEqual(search("CHARSET", "UTF-8", "SUBJECT", "LUNCH"), "3")
        self.assertEqual(search("KEYWORD", "$Junk"), "")
        self.assertEqual(search("UID", "2:3", uid=True), "2 3")
        self.assertEqual(search("DELETED", uid=True), "4")
        for bad in ("LARGER 10k", "BEFORE", "(FLAGGED", "BOGUS", "ON 31-Feb-2002", "NOT " * 100 + "ALL"):
            self.assertEqual(answer(m._simple_command, "SEARCH", bad)[0], "BAD", bad)
        m.logout()

    def test_concurrent_appends_and_deliveries_keep_uids_unique(self):
        user = "bob"
        per_client = 200
        errors = []

        def appender(tag):
            try:
                m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=120)
                m.login(user, "secret")
                for i in range(per_client):
                    typ, _ = m.append("INBOX", None, None, message(b"%s %d" % (tag, i)))
                    if typ != "OK":
                        errors.append((tag, i, typ))
                m.logout()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append((tag, repr(e)))

        def deliverer():
            try:
                with smtplib.SMTP("127.0.0.1", self.ports["smtp"], timeout=120) as smtp:
                    for i in range(per_client):
                        smtp.sendmail("x@remote.test", ["bob@example.test"],
                                      b"Subject: smtp %d\r\n\r\nbody\r\n" % i)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(("smtp", repr(e)))

        threads = [threading.Thread(target=appender, args=(t,)) for t in (b"a", b"b")]
        threads.append(threading.Thread(target=deliverer))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        inbox = self.mailbox(user, "INBOX")
        wait_until(lambda: len([n for n in os.listdir(inbox) if not n.startswith(".")]) >= 3 * per_client,
                   timeout=240)
        m = self.login(user)
        typ, data = m.select("INBOX")
        self.assertEqual(data, [b"%d" % (3 * per_client)])
        typ, data = m.uid("FETCH", "1:*", "(UID)")
        uids = [int(re.search(rb"UID (\d+)", d).group(1)) for d in data]
        self.assertEqual(len(uids), 3 * per_client)
        self.assertEqual(len(set(uids)), len(uids))
        m.logout()
        names = [n for n in os.listdir(inbox) if not n.startswith(".")]
        file_uids = [int(n.split(",S=")[1].split(".")[1]) for n in names]
        self.assertEqual(len(set(file_uids)), len(names))
        recount = (sum(int(n.split(",S=")[1].split(".")[0]) for n in names), len(names))
        self.assertEqual(usage_totals(self.mailbox(user, "mailsize.dat")), recount)

    @unittest.skipUnless(shutil.which("mbsync"), "mbsync not installed")
    def test_mbsync_syncs_flags_and_new_messages_both_ways(self):
        m = self.login("carol")
        for i in range(2):
            m.append("Sent", None, None, message(b"far %d" % i))
        mbsync = Mbsync(self.folder.path, self.ports["imap4"], "carol",
                        "Far :remote:Sent\nNear :local:Sent\nCreate Near\nSync All\nSyncState *\n")

        def sync():
            result = mbsync.run()
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        local = os.path.join(mbsync.mail, "Sent")
        sync()
        pulled = sorted(os.listdir(os.path.join(local, "cur")) + os.listdir(os.path.join(local, "new")))
        self.assertEqual(len(pulled), 2)
        # Locally: a new message and a flag; far: a flag.
        with open(os.path.join(local, "new", "1700000000.local.host"), "wb") as f:
            f.write(b"Subject: near\nFrom: carol@example.test\n\nwritten offline\n")
        [first] = [os.path.join(local, sub, n) for sub in ("cur", "new") for n in os.listdir(os.path.join(local, sub))
                   if re.search(r",U=1(?:[,:]|$)", n)]
        flagged = os.path.join(local, "cur", os.path.basename(first).split(":")[0] + ":2,F")
        os.rename(first, flagged)
        m.select("Sent")
        m.store("2", "+FLAGS", r"(\Seen)")
        sync()
        typ, data = m.search(None, "SUBJECT", "near")
        self.assertEqual(data, [b"3"])
        self.assertEqual(m.fetch("3", "(BODY.PEEK[TEXT])")[1][0][1], b"written offline\r\n")
        self.assertEqual(m.search(None, "FLAGGED"), ("OK", [b"1"]))
        m.logout()
        flags = sorted(n.split(":2,")[1] if ":2," in n else ""
                       for sub in ("cur", "new") for n in os.listdir(os.path.join(local, sub)))
        self.assertEqual(flags, ["", "F", "S"])

    def test_quendrix_reads_and_changes_own_settings(self):
        s, f = self.raw()
        f.write(b"q0 QUENDRIX 103\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"q0 NO must login before use quendrix command.\r\n")
        s, f = self.raw("alice")

        def dialogue(tag, request):
            return quendrix(f, tag, request)

        f.write(b"v QUENDRIX 102\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"v NO VER 1.03\r\n")
        reply = dialogue(b"q1", b"<protocol>\n<command>get</command>\n</protocol>")
        self.assertIn(b"<result>success</result>", reply)
        self.assertIn(b"<name>alice</name>", reply)
        self.assertNotIn(b"<password>", reply)
        self.assertNotIn(b"<pwdanswer>", reply)
        self.assertIn(b"<item>INBOX</item>", reply)
        self.assertIn(b"<maxcontact>", reply)

        reply = dialogue(b"q2", b"<protocol>\n<command>set</command>\n"
                                b"<item><jobtitle>Boss &amp; Co</jobtitle><mobile>555</mobile></item>\n"
                                b"</protocol>")
        self.assertIn(b"<result>success</result>", reply)
        accounts = self.folder.read("userauth.cfg")
        self.assertIn("<jobtitle>Boss &amp; Co</jobtitle>", accounts)
        # Quota, rights and a password without the old one stay as they are.
        for item in (b"<mailquota>999999999</mailquota>", b"<fullname>x</fullname><chgpassword>0</chgpassword>",
                     b"<password>new-secret</password>",
                     b"<password>new-secret</password><oldpassword>wrong</oldpassword>"):
            reply = dialogue(b"q3", b"<protocol>\n<command>set</command>\n<item>" + item + b"</item>\n</protocol>")
            self.assertIn(b"<result>failure</result>", reply, item)
        self.assertEqual(self.folder.read("userauth.cfg"), accounts)
        reply = dialogue(b"q4", b"<protocol>\n<command>set</command>\n<item><password>new-secret</password>"
                                b"<oldpassword>secret</oldpassword></item>\n</protocol>")
        self.assertIn(b"<result>success</result>", reply)
        self.assertNotIn("new-secret", self.folder.read("userauth.cfg"))
        m = imaplib.IMAP4("127.0.0.1", self.ports["imap4"], timeout=60)
        self.assertEqual(m.login("alice", "new-secret")[0], "OK")
        m.logout()

        reply = dialogue(b"q5", b"<protocol>\n<command>putcontact</command>\n<contactlist>\n"
                                b"<item><cn>Zed Zulu</cn><sn>Zed</sn><mail>zed@remote.test</mail></item>\n"
                                b"</contactlist>\n</protocol>")
        self.assertIn(b"<result>success</result>", reply)
        self.assertIn("zed@remote.test", self.folder.read(os.path.join("store", "alice", "userinfo.dat")))
        reply = dialogue(b"q6", b"<protocol>\n<command>nonsense</command>\n</protocol>")
        self.assertIn(b"<result>no support command</result>", reply)
        # A request that is no document is refused after it was read.
        f.write(b"q7 QUENDRIX 103\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"* OK\r\n")
        f.write(b"<protocol><command>get</protocol>\r\n")
        f.flush()
        self.assertEqual(f.readline(), b"q7 NO Error in IMAP command received by server.\r\n")


if __name__ == "__main__":
    unittest.main()
