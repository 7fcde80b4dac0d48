"""Side-by-side throughput of ./Dorvex /alone and, when installed, Postfix with
Dovecot, under the same load on 127.0.0.1, each at its durable settings.

Figures: SMTP accept rate at 1, 20 and 50 sessions for 5 KB and 100 KB
messages; SMTP to mailbox rate at 1 and 20 sessions, quiet and beside another
program rewriting a 1 GB file on the same filesystem (with the 99th
percentile of the time from MAIL FROM to the 250); relay-complete rate to a
sink on loopback; IMAP APPEND of 4 KB from 1 and 8 clients; POP3 logins per
second with 10 and with 10,000 messages in INBOX and after 10,000 logins;
syncs by kind, renames and opens per message for local delivery and relay,
counted with perf (strace when perf is missing, in a run of its own). Every
figure is measured --runs times (3 by default) and shown as its median with
the lowest and highest value; the ratio is that of the medians.

Postfix (config and queue folders of its own, LMTP into Dovecot) and Dovecot
(base_dir of its own, passwd-file) run from a temporary folder; no system
instance is used or touched. Without them only the Dorvex figures are printed.
The load comes from Postfix's smtp-source when installed, else from
bench/smtp_load.py's generator; the latency rows always use the latter.

Usage (as root for Postfix and Dovecot):
  DORVEX_BIN_DIR=build-rel/bin /usr/bin/python3 bench/side_by_side.py [--scale F] [--runs N] [--only dorvex]
      [--rows REGEX]
--rows measures only the groups of figures with a label the regular
expression finds (for example --rows "mailbox  5K x1 " for one row).
"""
import argparse
import asyncio
import glob
import imaplib
import os
import poplib
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from dorvex import ProgramFolder, free_port  # noqa: E402
from smtp_load import make_body, sender  # noqa: E402

USER = "alice"
# A second mailbox: a small INBOX for the login figures, the APPEND target.
OTHER = "bob"
DOMAIN = "example.test"
RELAY_DOMAIN = "relay.test"
# md5 of "secret", the password every system gets.
PASSWORD_MD5 = "5ebe2294ecd0e0f08eab7690d2a6ee69"
TIME_LIMIT = 600  # seconds any one wait may take


def wait_until(condition, what, limit=TIME_LIMIT):
    deadline = time.time() + limit
    while not condition():
        if time.time() > deadline:
            raise TimeoutError(what)
        time.sleep(0.005)


def count_files(pattern):
    return len(glob.glob(pattern))


def descendants(root, threads=True):
    """root and every process below it, with all their threads (or only the processes)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(parents.get(pid, []))
    if not threads:
        return found
    tids = []
    for pid in found:
        try:
            tids.extend(int(t) for t in os.listdir("/proc/%d/task" % pid))
        except OSError:
            pass
    return tids


class Sink:
    """An SMTP sink on loopback that counts and discards messages."""

    def __init__(self):
        self.port = free_port()
        self.count = 0
        self.ready = threading.Event()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.ready.wait(30)

    def _run(self):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(asyncio.start_server(self._session, "127.0.0.1", self.port,
                                                                   backlog=256))
        self.ready.set()
        self.loop.run_until_complete(server.serve_forever())

    async def _session(self, reader, writer):
        try:
            writer.write(b"220 sink ESMTP\r\n")
            while True:
                line = await reader.readline()
                if not line:
                    break
                verb = line[:4].upper()
                if verb in (b"EHLO", b"HELO"):
                    writer.write(b"250 sink\r\n")
                elif verb == b"DATA":
                    writer.write(b"354 go on\r\n")
                    await writer.drain()
                    while True:
                        data = await reader.readline()
                        if not data:
                            return
                        if data == b".\r\n":
                            break
                    self.count += 1
                    writer.write(b"250 ok\r\n")
                elif verb == b"QUIT":
                    writer.write(b"221 bye\r\n")
                    await writer.drain()
                    break
                else:
                    writer.write(b"250 ok\r\n")
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()


def send_load(port, sessions, count, size, rcpt, latencies=None):
    """Sends count messages of about size bytes over sessions parallel
    sessions; seconds until the last 250. latencies, when given, gets each
    message's seconds from MAIL FROM to its 250 (our own generator then)."""
    start = time.perf_counter()
    if shutil.which("smtp-source") and latencies is None:
        subprocess.run(["smtp-source", "-d", "-s", str(sessions), "-m", str(count), "-l", str(size),
                        "-f", "%s@%s" % (USER, DOMAIN), "-t", rcpt, "-M", "bench.test",
                        "127.0.0.1:%d" % port], check=True, stdout=subprocess.DEVNULL, timeout=TIME_LIMIT)
    else:
        body = make_body(size)
        per = [count // sessions + (1 if i < count % sessions else 0) for i in range(sessions)]

        async def run():
            await asyncio.gather(*(sender(port, n, body, "%s@%s" % (USER, DOMAIN), rcpt, latencies)
                                   for n in per if n))
        asyncio.run(run())
    return time.perf_counter() - start


def pop3_logins(port, count, user):
    """Logins per second of count sequential USER/PASS/QUIT sessions."""
    start = time.perf_counter()
    for _ in range(count):
        client = poplib.POP3("127.0.0.1", port, timeout=60)
        client.user(user)
        client.pass_("secret")
        client.quit()
    return count / (time.perf_counter() - start)


def imap_appends(port, clients, count, user):
    """APPENDs of a 4 KB message per second, count of them from clients
    parallel imaplib sessions (which send a literal and its line end apart)."""
    message = b"Subject: append\r\n\r\n" + b"z" * 4000 + b"\r\n"
    sessions = []
    for _ in range(clients):
        session = imaplib.IMAP4("127.0.0.1", port)
        session.login(user, "secret")
        sessions.append(session)
    failures = []

    def run(session, n):
        for _ in range(n):
            status, data = session.append("INBOX", None, None, message)
            if status != "OK":
                failures.append(data)
    threads = [threading.Thread(target=run, args=(session, count // clients)) for session in sessions]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    for session in sessions:
        session.logout()
    if failures:
        raise RuntimeError("APPEND failed: %r" % failures[:3])
    return clients * (count // clients) / elapsed


class OtherWriter:
    """Another program on the same filesystem: rewrites a 1 GB file of its
    own in place, for good, and syncs it every 64 MB written (as a database
    or a backup does), so its writes reach the disk during the row."""
    SCRIPT = r"""
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
block = b"w" * (1 << 20)
first = True
while True:
    for i in range(1024):
        os.pwrite(fd, block, i << 20)
        if i % 64 == 63:
            os.fsync(fd)
    if first:
        print("ready", flush=True)
        first = False
"""

    def __init__(self, folder):
        self.path = os.path.join(folder, "other-writer.dat")

    def __enter__(self):
        self.process = subprocess.Popen([sys.executable, "-c", self.SCRIPT, self.path], stdout=subprocess.PIPE)
        self.process.stdout.readline()
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        os.unlink(self.path)


# io_submit: Dorvex starts the syncs a step waits for together as
# asynchronous fsync requests, one call each.
SYNC_CALLS = ("fsync", "fdatasync", "sync_file_range", "syncfs", "io_submit")
RENAME_CALLS = ("rename", "renameat", "renameat2")
OPEN_CALLS = ("open", "openat", "openat2", "creat")


def perf_counts(pids, action):
    """Runs action while perf counts the system calls of the given processes
    (and of every thread and child they start); syscall name -> calls. Only
    the counted calls are recorded, so the run is hardly slowed."""
    folder = tempfile.mkdtemp(prefix="bench-perf-")
    control, ack, data = (os.path.join(folder, name) for name in ("control", "ack", "perf.data"))
    os.mkfifo(control)
    os.mkfifo(ack)
    names = [n for n in SYNC_CALLS + RENAME_CALLS + OPEN_CALLS
             if os.path.exists("/sys/kernel/tracing/events/syscalls/sys_enter_" + n)]
    recorder = subprocess.Popen(["perf", "record", "-q", "-D", "-1", "--control=fifo:%s,%s" % (control, ack),
                                 "-e", ",".join("syscalls:sys_enter_" + n for n in names),
                                 "-p", ",".join(str(p) for p in pids), "-o", data],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(control, "w") as c, open(ack) as a:
            c.write("enable\n")
            c.flush()
            a.readline()
            action()
    finally:
        recorder.send_signal(signal.SIGINT)
        recorder.wait(120)
    script = subprocess.run(["perf", "script", "-i", data, "-F", "event"], capture_output=True, text=True)
    shutil.rmtree(folder, ignore_errors=True)
    counts = {}
    for line in script.stdout.splitlines():
        name = line.strip().rstrip(":").rsplit("sys_enter_", 1)[-1]
        counts[name] = counts.get(name, 0) + 1
    return counts


def perf_usable():
    return bool(shutil.which("perf")) and os.path.isdir("/sys/kernel/tracing/events/syscalls")


def strace_counts(tids, action):
    """Runs action while strace -f -c follows the given threads; syscall name -> calls."""
    out = tempfile.mktemp(suffix=".strace")
    args = ["strace", "-f", "-c", "-o", out]
    for tid in tids:
        args += ["-p", str(tid)]
    tracer = subprocess.Popen(args, stderr=subprocess.DEVNULL)

    def traced(tid):
        """Whether strace holds the thread (a thread that ended counts as held)."""
        try:
            with open("/proc/%d/status" % tid) as f:
                return any(line.split() == ["TracerPid:", str(tracer.pid)] for line in f)
        except OSError:
            return True

    def all_traced():
        if tracer.poll() is not None:
            raise RuntimeError("strace ended early")
        return all(traced(tid) for tid in tids)
    wait_until(all_traced, "strace attaching", 60)
    try:
        action()
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait(60)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    os.unlink(out)
    return counts


def per_message(counts, messages):
    """Calls per message: each sync kind apart, renames and opens."""
    figures = {name: counts.get(name, 0) / messages for name in SYNC_CALLS}
    figures["rename"] = sum(counts.get(n, 0) for n in RENAME_CALLS) / messages
    figures["open"] = sum(counts.get(n, 0) for n in OPEN_CALLS) / messages
    return figures


class DorvexSystem:
    name = "Dorvex"

    def __init__(self, sink_port):
        self.folder = ProgramFolder()
        self.smtp = free_port()
        self.pop3 = free_port()
        self.imap = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.smtp, "pop3": self.pop3,
                                       "imap4": self.imap})
        service = self.folder.read("service.cfg").replace("<maxconnectnum>50<", "<maxconnectnum>200<")
        self.folder.write("service.cfg", service)
        self.folder.write("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "</option>\n<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>%s:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n</database>\n") % (RELAY_DOMAIN, sink_port))
        self.folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>%s</domain>\n<type>1</type>\n"
                          "</item>\n</domain>\n<domainalias/>\n</database>\n" % DOMAIN)
        self.folder.write("userauth.cfg", "<database>\n<user>\n%s</user>\n<useralias/>\n</database>\n" % "".join(
            "<item>\n<name>%s</name>\n<domain></domain>\n<password>{md5}%s</password>\n</item>\n"
            % (user, PASSWORD_MD5) for user in (USER, OTHER)))
        self.folder.write("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        for sub in ("msg", "header", "status", "todo", "temp", "bounce", "vexo"):
            os.makedirs(os.path.join(self.folder.path, "queue", sub), exist_ok=True)
        for user in (USER, OTHER):
            for sub in ("INBOX", "Sent", "Draft", "Trash", "Spam"):
                os.makedirs(os.path.join(self.folder.path, "store", user, sub), exist_ok=True)
        self.folder.start(output="dorvex.out")
        for port in (self.smtp, self.pop3, self.imap):
            self.folder.wait_for_port(port)

    def delivered(self, user=USER):
        return count_files(os.path.join(self.folder.path, "store", user, "INBOX", "*"))

    def queue_empty(self):
        # Names starting with "." are no messages (temporaries).
        return not [n for n in os.listdir(os.path.join(self.folder.path, "queue", "status")) if n[0] != "."]

    def tids(self):
        return descendants(self.folder.process.pid)

    def pids(self):
        return [self.folder.process.pid]

    def stop(self):
        self.folder.cleanup()


def start_dovecot(base, mail, protocols, services, ports, users=(USER,)):
    """Starts Dovecot from its own folder base (run and state folders, passwd-file, config) on
    loopback, with maildirs under mail owned by nobody and the users with password "secret";
    services is the config text of its listeners. Waits for the ports; the config's path and the
    master's pid file."""
    for sub in ("run", "state"):
        os.makedirs(os.path.join(base, sub))
    os.makedirs(mail, exist_ok=True)
    nobody = 65534
    os.chown(mail, nobody, nobody)
    with open(os.path.join(base, "passwd"), "w") as f:
        for user in users:
            f.write("%s:{PLAIN-MD5}%s\n" % (user, PASSWORD_MD5))
    conf = os.path.join(base, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("""base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/dovecot.log
protocols = {protocols}
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{mail}/%n
mail_fsync = optimized
first_valid_uid = 1
default_internal_user = dovecot
default_login_user = dovenull
passdb {{
  driver = passwd-file
  args = {base}/passwd
}}
userdb {{
  driver = static
  args = uid={nobody} gid={nobody} home={mail}/%n allow_all_users=yes
}}
""".format(base=base, mail=mail, nobody=nobody, protocols=protocols) + services)
    subprocess.run(["dovecot", "-c", conf], check=True)
    for port in ports:
        wait_until(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0, "dovecot port", 60)
    return conf, os.path.join(base, "run", "master.pid")


class PostfixDovecotSystem:
    name = "Postfix+Dovecot"

    def __init__(self, sink_port):
        self.root = tempfile.mkdtemp(prefix="bench-postfix-")
        os.chmod(self.root, 0o755)
        self.smtp = free_port()
        self.pop3 = free_port()
        self.imap = free_port()
        self.lmtp = free_port()
        self.mail = os.path.join(self.root, "mail")
        self.config = self.dovecot_conf = None
        try:
            self._start_dovecot()
            self._start_postfix(sink_port)
        except BaseException:
            self.stop()
            raise

    def _start_dovecot(self):
        services = """service lmtp {{
  inet_listener lmtp {{
    address = 127.0.0.1
    port = {lmtp}
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {pop3}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
protocol lmtp {{
  auth_username_format = %n
}}
""".format(lmtp=self.lmtp, pop3=self.pop3, imap=self.imap)
        # Known before the start, so that a failed start is stopped too.
        self.dovecot_conf = os.path.join(self.root, "dovecot", "dovecot.conf")
        self.dovecot_conf, self.dovecot_pid_file = start_dovecot(
            os.path.join(self.root, "dovecot"), self.mail, "lmtp pop3 imap", services,
            (self.lmtp, self.pop3, self.imap), users=(USER, OTHER))

    def _start_postfix(self, sink_port):
        self.config = os.path.join(self.root, "etc")
        self.queue = os.path.join(self.root, "queue")
        data = os.path.join(self.root, "data")
        for path in (self.config, self.queue, data):
            os.makedirs(path)
        shutil.chown(data, "postfix")
        with open(os.path.join(self.config, "main.cf"), "w") as f:
            f.write("""compatibility_level = 3.6
queue_directory = {queue}
data_directory = {data}
mail_owner = postfix
setgid_group = postdrop
myhostname = bench.test
mydomain = bench.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
alias_maps =
alias_database =
virtual_mailbox_domains = {domain}
virtual_transport = lmtp:inet:127.0.0.1:{lmtp}
relay_domains =
default_transport = smtp:[127.0.0.1]:{sink}
smtp_tls_security_level = none
smtpd_tls_security_level = none
smtpd_client_connection_count_limit = 0
maillog_file = {root}/maillog
maillog_file_prefixes = {root}
biff = no
""".format(queue=self.queue, data=data, domain=DOMAIN, lmtp=self.lmtp, sink=sink_port, root=self.root))
        services = [("127.0.0.1:%d" % self.smtp, "inet", "n", "-", "smtpd"),
                    ("pickup", "unix", "n", "60", "pickup"), ("cleanup", "unix", "n", "-", "cleanup"),
                    ("qmgr", "unix", "n", "300", "qmgr"), ("rewrite", "unix", "-", "-", "trivial-rewrite"),
                    ("bounce", "unix", "-", "-", "bounce"), ("defer", "unix", "-", "-", "bounce"),
                    ("trace", "unix", "-", "-", "bounce"), ("verify", "unix", "-", "-", "verify"),
                    ("flush", "unix", "n", "1000?", "flush"), ("proxymap", "unix", "-", "-", "proxymap"),
                    ("smtp", "unix", "-", "-", "smtp"), ("relay", "unix", "-", "-", "smtp"),
                    ("showq", "unix", "n", "-", "showq"), ("error", "unix", "-", "-", "error"),
                    ("retry", "unix", "-", "-", "error"), ("discard", "unix", "-", "-", "discard"),
                    ("lmtp", "unix", "-", "-", "lmtp"), ("anvil", "unix", "-", "-", "anvil"),
                    ("scache", "unix", "-", "-", "scache"), ("postlog", "unix-dgram", "n", "-", "postlogd")]
        with open(os.path.join(self.config, "master.cf"), "w") as f:
            for name, kind, private, wakeup, command in services:
                limit = ("1" if command in ("qmgr", "pickup", "anvil", "scache", "postlogd", "verify") else
                         "0" if command in ("cleanup", "bounce", "flush") else "-")
                f.write("%s %s %s - n %s %s %s\n" % (name, kind, private, wakeup, limit, command))
        subprocess.run(["postfix", "-c", self.config, "start"], check=True, capture_output=True)
        self.master_pid_file = os.path.join(self.queue, "pid", "master.pid")
        wait_until(lambda: socket.socket().connect_ex(("127.0.0.1", self.smtp)) == 0, "postfix port", 60)

    def delivered(self, user=USER):
        return sum(count_files(os.path.join(self.mail, user, sub, "*")) for sub in ("new", "cur"))

    def queue_empty(self):
        return not any(os.listdir(os.path.join(self.queue, sub))
                       for sub in ("maildrop", "incoming", "active", "deferred", "hold")
                       if os.path.isdir(os.path.join(self.queue, sub)))

    def tids(self, threads=True):
        result = []
        for pid_file in (self.master_pid_file, self.dovecot_pid_file):
            with open(pid_file) as f:
                result += descendants(int(f.read().split()[0]), threads)
        return result

    def pids(self):
        return self.tids(threads=False)

    def stop(self):
        """Stops whatever of the two was started, whatever failed before."""
        if self.config and os.path.exists(os.path.join(self.config, "main.cf")):
            subprocess.run(["postfix", "-c", self.config, "stop"], capture_output=True)
        if self.dovecot_conf and os.path.exists(self.dovecot_conf):
            subprocess.run(["doveadm", "-c", self.dovecot_conf, "stop"], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


# A row shorter than this ends within the kernel's write-back of what it
# wrote (and of the other writer's data), so it would not measure the disk.
MIN_ROW = 4000


def counts_for(scale, sessions, size):
    count = max(MIN_ROW, 40 * sessions) if size < 50000 else max(MIN_ROW // 4, 20 * sessions)
    return max(sessions, int(count * scale))


def progress(system, label, value):
    """Each figure on standard error as it comes, so that a long run shows them."""
    print("%s: %-34s %12.2f" % (system.name, label, value), file=sys.stderr, flush=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def wanted(rows, *labels):
    """Whether a group of figures with these labels is to be measured."""
    return rows is None or any(re.search(rows, label) for label in labels)


def measure_run(system, sink, scale, figures, rows=None):
    """One run of every figure of one system (of those rows picks), appended
    to figures {label: [values]}."""
    def note(label, value):
        figures.setdefault(label, []).append(value)
        progress(system, label, value)

    rcpt = "%s@%s" % (USER, DOMAIN)
    for size in (5120, 102400):
        for sessions in (1, 20, 50):
            labels = ["accept %3dK x%-2d msg/s" % (size // 1024, sessions)]
            if size == 5120 and sessions in (1, 20):
                labels.append("mailbox  5K x%-2d msg/s" % sessions)
            if not wanted(rows, *labels):
                continue
            count = counts_for(scale, sessions, size)
            before = system.delivered()
            start = time.perf_counter()
            accepted = send_load(system.smtp, sessions, count, size, rcpt)
            wait_until(lambda: system.delivered() >= before + count and system.queue_empty(), "delivery")
            stored = time.perf_counter() - start
            note("accept %3dK x%-2d msg/s" % (size // 1024, sessions), count / accepted)
            if size == 5120 and sessions in (1, 20):
                note("mailbox  5K x%-2d msg/s" % sessions, count / stored)
            if system.delivered() != before + count:
                raise RuntimeError("%s: %d stored, %d sent" % (system.name, system.delivered() - before, count))

    # Time to the 250 and the mailbox rate, quiet and beside another writer.
    count = counts_for(scale, 20, 5120)
    for label, writer in (("quiet", None), ("other writer", OtherWriter(tempfile.gettempdir()))):
        if not wanted(rows, "mailbox  5K x20, %s" % label, "p50 to 250 ms x20, %s" % label,
                      "p99 to 250 ms x20, %s" % label):
            continue
        latencies = []
        before = system.delivered()
        if writer:
            writer.__enter__()
        try:
            start = time.perf_counter()
            send_load(system.smtp, 20, count, 5120, rcpt, latencies)
            wait_until(lambda: system.delivered() >= before + count and system.queue_empty(), "delivery")
            stored = time.perf_counter() - start
        finally:
            if writer:
                writer.__exit__()
        if label != "quiet":
            note("mailbox  5K x20, %s" % label, count / stored)
        note("p50 to 250 ms x20, %s" % label, 1000 * statistics.median(latencies))
        note("p99 to 250 ms x20, %s" % label, 1000 * percentile(latencies, 0.99))

    for sessions in (1, 20):
        if not wanted(rows, "relay    5K x%-2d msg/s" % sessions):
            continue
        count = counts_for(scale, sessions, 5120)
        before = sink.count
        start = time.perf_counter()
        send_load(system.smtp, sessions, count, 5120, "user@" + RELAY_DOMAIN)
        wait_until(lambda: sink.count >= before + count and system.queue_empty(), "relay")
        note("relay    5K x%-2d msg/s" % sessions, count / (time.perf_counter() - start))

    logins = max(50, int(300 * scale))
    if wanted(rows, "pop3 logins"):
        # The mailboxes are left alone for a moment first, as between a user's
        # logins: a folder changed within the last second or two is listed again.
        time.sleep(3)
        note("pop3 logins/s, 10 in INBOX", pop3_logins(system.pop3, logins, OTHER))
        note("pop3 logins/s, 10,000 in INBOX", pop3_logins(system.pop3, logins, USER))
        note("pop3 logins/s, after 10,000 logins", pop3_logins(system.pop3, logins, OTHER))

    appends = max(80, int(400 * scale))
    for clients in (1, 8):
        if wanted(rows, "imap append 4K x%d /s" % clients):
            note("imap append 4K x%d /s" % clients, imap_appends(system.imap, clients, appends, OTHER))

    # Calls per message, in a run of their own.
    for label, rcpt_to, done in (("local", rcpt, system.delivered), ("relay", "user@" + RELAY_DOMAIN,
                                                                       lambda: sink.count)):
        if not wanted(rows, "%s x20: " % label):
            continue
        count = counts_for(scale, 20, 5120)
        before = done()

        def run():
            send_load(system.smtp, 20, count, 5120, rcpt_to)
            wait_until(lambda: done() >= before + count and system.queue_empty(), "counted delivery")
        counts = perf_counts(system.pids(), run) if perf_usable() else strace_counts(system.tids(), run)
        for name, value in per_message(counts, count).items():
            note("%s x20: %s/msg" % (label, name), value)


def prepare(system, scale, logins=True):
    """Warm-up, then the mailboxes the login figures read: 10 messages for
    OTHER, at least 10,000 for USER, and OTHER's 10,000 earlier logins
    (without logins, only the warm-up and OTHER's messages)."""
    rcpt = "%s@%s" % (USER, DOMAIN)
    send_load(system.smtp, 2, 4, 5120, rcpt)
    wait_until(lambda: system.delivered() >= 4 and system.queue_empty(), "warm-up delivery")
    send_load(system.smtp, 1, 10, 5120, "%s@%s" % (OTHER, DOMAIN))
    wait_until(lambda: system.delivered(OTHER) >= 10 and system.queue_empty(), "delivery to %s" % OTHER)
    if not logins:
        return
    missing = 10000 - system.delivered()
    if missing > 0:
        send_load(system.smtp, 20, missing, 5120, rcpt)
        wait_until(lambda: system.delivered() >= 10000 and system.queue_empty(), "filling INBOX")
    for _ in range(10000):
        client = poplib.POP3("127.0.0.1", system.pop3, timeout=60)
        client.user(OTHER)
        client.pass_("secret")
        client.quit()


def measure(system, sink, scale, runs, rows=None):
    """Every figure of one system (of those rows picks), runs times: {label: [values]}."""
    prepare(system, scale, wanted(rows, "pop3 logins"))
    figures = {}
    for _ in range(runs):
        measure_run(system, sink, scale, figures, rows)
    return figures


def summary(values):
    """Median with the lowest and highest value."""
    return "%10.2f [%.2f-%.2f]" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every message count")
    parser.add_argument("--runs", type=int, default=3, help="how often each figure is measured")
    parser.add_argument("--only", choices=("dorvex",), help="skip Postfix and Dovecot")
    parser.add_argument("--rows", help="a regular expression: only the groups of figures with a label it finds")
    args = parser.parse_args()
    tempfile.tempdir = os.environ.get("BENCH_TMPDIR", "/var/tmp")
    have_other = (args.only is None and os.geteuid() == 0 and
                  all(shutil.which(p) for p in ("postfix", "dovecot", "doveadm")) and
                  os.path.exists("/usr/lib/dovecot/lmtp") and os.path.exists("/usr/lib/dovecot/pop3") and
                  os.path.exists("/usr/lib/dovecot/imap"))
    sink = Sink()
    results = []
    for kind in ([DorvexSystem, PostfixDovecotSystem] if have_other else [DorvexSystem]):
        system = kind(sink.port)
        try:
            results.append((system.name, measure(system, sink, args.scale, args.runs, args.rows)))
        finally:
            system.stop()

    print("generator: %s; folders under %s; %d runs, median [lowest-highest]; syscalls counted with %s" % (
        "smtp-source" if shutil.which("smtp-source") else "bench/smtp_load.py", tempfile.gettempdir(),
        args.runs, "perf" if perf_usable() else "strace"))
    if not have_other:
        print("Postfix/Dovecot not installed (or not root): Dorvex figures only")
    else:
        print("Postfix's in_flow_delay (1 s by default) slows its smtpd while the queue manager falls "
              "behind, so its accept rate is held near its delivery rate: compare the mailbox rows.")
    header = "%-36s %26s" % ("figure", results[0][0])
    if len(results) > 1:
        header += " %26s %7s" % (results[1][0], "ratio")
    print(header)
    for label, values in results[0][1].items():
        line = "%-36s %26s" % (label, summary(values))
        if len(results) > 1:
            other = statistics.median(results[1][1][label])
            line += " %26s %7s" % (summary(results[1][1][label]),
                                   "%.2f" % (statistics.median(values) / other) if other else "-")
        print(line)


if __name__ == "__main__":
    main()
