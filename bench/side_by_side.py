"""Side-by-side throughput of ./Dorvex /alone and, when installed, Postfix with
Dovecot, under the same load on 127.0.0.1, each at its durable settings.

Figures: SMTP accept rate at 1, 20 and 50 sessions for 5 KB and 100 KB
messages; SMTP to mailbox rate at 1 and 20 sessions; relay-complete rate to a
sink on loopback; POP3 logins per second with an empty visit log and after
10,000 logins of one user; syscalls per message (strace -f -c) for local
delivery and relay. Each Dorvex figure is printed with its ratio to the other
system's.

Postfix (config and queue folders of its own, LMTP into Dovecot) and Dovecot
(base_dir of its own, passwd-file) run from a temporary folder; no system
instance is used or touched. Without them only the Dorvex figures are printed.
The load comes from Postfix's smtp-source when installed, else from
bench/smtp_load.py's generator.

Usage (as root for Postfix and Dovecot):
  DORVEX_BIN_DIR=build-rel/bin /usr/bin/python3 bench/side_by_side.py [--scale F] [--only dorvex]
"""
import argparse
import asyncio
import glob
import os
import poplib
import re
import shutil
import signal
import socket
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


def descendants(root):
    """root and every process below it, with all their threads."""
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


def send_load(port, sessions, count, size, rcpt):
    """Sends count messages of about size bytes over sessions parallel
    sessions; seconds until the last 250."""
    start = time.perf_counter()
    if shutil.which("smtp-source"):
        subprocess.run(["smtp-source", "-d", "-s", str(sessions), "-m", str(count), "-l", str(size),
                        "-f", "%s@%s" % (USER, DOMAIN), "-t", rcpt, "-M", "bench.test",
                        "127.0.0.1:%d" % port], check=True, stdout=subprocess.DEVNULL, timeout=TIME_LIMIT)
    else:
        body = make_body(size)
        per = [count // sessions + (1 if i < count % sessions else 0) for i in range(sessions)]

        async def run():
            await asyncio.gather(*(sender(port, n, body, "%s@%s" % (USER, DOMAIN), rcpt) for n in per if n))
        asyncio.run(run())
    return time.perf_counter() - start


def pop3_logins(port, count):
    """Logins per second of count sequential USER/PASS/QUIT sessions."""
    start = time.perf_counter()
    for _ in range(count):
        client = poplib.POP3("127.0.0.1", port, timeout=60)
        client.user(USER)
        client.pass_("secret")
        client.quit()
    return count / (time.perf_counter() - start)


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
    syncs = sum(counts.get(n, 0) for n in ("fsync", "fdatasync", "sync_file_range", "syncfs"))
    renames = sum(counts.get(n, 0) for n in ("rename", "renameat", "renameat2"))
    opens = sum(counts.get(n, 0) for n in ("open", "openat", "openat2", "creat"))
    return syncs / messages, renames / messages, opens / messages


class DorvexSystem:
    name = "Dorvex"

    def __init__(self, sink_port):
        self.folder = ProgramFolder()
        self.smtp = free_port()
        self.pop3 = free_port()
        self.folder.write_service_cfg({"admin": free_port(), "smtp": self.smtp, "pop3": self.pop3})
        service = self.folder.read("service.cfg").replace("<maxconnectnum>50<", "<maxconnectnum>200<")
        self.folder.write("service.cfg", service)
        self.folder.write("system.cfg", (
            "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
            "</option>\n<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
            "<domaindelivery>\n<domainhost>%s:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
            "</smtpoption>\n</database>\n") % (RELAY_DOMAIN, sink_port))
        self.folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>%s</domain>\n<type>1</type>\n"
                          "</item>\n</domain>\n<domainalias/>\n</database>\n" % DOMAIN)
        self.folder.write("userauth.cfg", "<database>\n<user>\n<item>\n<name>%s</name>\n<domain></domain>\n"
                          "<password>{md5}%s</password>\n</item>\n</user>\n<useralias/>\n</database>\n"
                          % (USER, PASSWORD_MD5))
        self.folder.write("mailgroup.cfg", "<database>\n<group/>\n</database>\n")
        for sub in ("msg", "header", "status", "todo", "temp", "bounce", "vexo"):
            os.makedirs(os.path.join(self.folder.path, "queue", sub), exist_ok=True)
        for sub in ("INBOX", "Sent", "Draft", "Trash", "Spam"):
            os.makedirs(os.path.join(self.folder.path, "store", USER, sub), exist_ok=True)
        self.folder.start(output="dorvex.out")
        self.folder.wait_for_port(self.smtp)
        self.folder.wait_for_port(self.pop3)

    def delivered(self):
        return count_files(os.path.join(self.folder.path, "store", USER, "INBOX", "*"))

    def queue_empty(self):
        return not os.listdir(os.path.join(self.folder.path, "queue", "status"))

    def tids(self):
        return descendants(self.folder.process.pid)

    def visit_log(self):
        return os.path.join(self.folder.path, "store", USER, "lastvisit.dat")

    def fill_visit_log(self, entries):
        """Makes the visit log hold entries recent logins, as that many logins
        would leave it (the item layout is copied from a real login's)."""
        path = self.visit_log()
        with open(path, "rb") as f:
            text = f.read()
        item = re.search(rb"<item>.*?</item>\r\n", text, re.S)
        if item is None:
            raise RuntimeError("no visit item in %r" % text[:200])
        items = item.group(0) * entries
        start = text.index(item.group(0))
        with open(path + ".tmp", "wb") as f:
            f.write(text[:start] + items + text[start:])
        os.rename(path + ".tmp", path)

    def stop(self):
        self.folder.cleanup()


def start_dovecot(base, mail, protocols, services, ports):
    """Starts Dovecot from its own folder base (run and state folders, passwd-file, config) on
    loopback, with maildirs under mail owned by nobody and the user USER with password "secret";
    services is the config text of its listeners. Waits for the ports; the config's path and the
    master's pid file."""
    for sub in ("run", "state"):
        os.makedirs(os.path.join(base, sub))
    os.makedirs(mail, exist_ok=True)
    nobody = 65534
    os.chown(mail, nobody, nobody)
    with open(os.path.join(base, "passwd"), "w") as f:
        f.write("%s:{PLAIN-MD5}%s\n" % (USER, PASSWORD_MD5))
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
        self.lmtp = free_port()
        self.mail = os.path.join(self.root, "mail")
        self._start_dovecot()
        self._start_postfix(sink_port)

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
protocol lmtp {{
  auth_username_format = %n
}}
""".format(lmtp=self.lmtp, pop3=self.pop3)
        self.dovecot_conf, self.dovecot_pid_file = start_dovecot(
            os.path.join(self.root, "dovecot"), self.mail, "lmtp pop3", services, (self.lmtp, self.pop3))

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

    def delivered(self):
        return sum(count_files(os.path.join(self.mail, USER, sub, "*")) for sub in ("new", "cur"))

    def queue_empty(self):
        return not any(os.listdir(os.path.join(self.queue, sub))
                       for sub in ("maildrop", "incoming", "active", "deferred", "hold")
                       if os.path.isdir(os.path.join(self.queue, sub)))

    def tids(self):
        result = []
        for pid_file in (self.master_pid_file, self.dovecot_pid_file):
            with open(pid_file) as f:
                result += descendants(int(f.read().split()[0]))
        return result

    def stop(self):
        subprocess.run(["postfix", "-c", self.config, "stop"], capture_output=True)
        subprocess.run(["doveadm", "-c", self.dovecot_conf, "stop"], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


def counts_for(scale, sessions, size):
    count = max(200, 40 * sessions) if size < 50000 else max(100, 20 * sessions)
    return max(sessions, int(count * scale))


def progress(system, figures):
    """The figures so far on standard error, so that a long run shows them as they come."""
    label, value = list(figures.items())[-1]
    print("%s: %-30s %12.2f" % (system.name, label, value), file=sys.stderr, flush=True)


def measure(system, sink, scale):
    """All figures of one system: {label: value}."""
    figures = {}
    rcpt = "%s@%s" % (USER, DOMAIN)
    # Warm-up: processes and folders exist before anything is timed.
    send_load(system.smtp, 2, 4, 5120, rcpt)
    wait_until(lambda: system.delivered() >= 4 and system.queue_empty(), "warm-up delivery")
    for size in (5120, 102400):
        for sessions in (1, 20, 50):
            count = counts_for(scale, sessions, size)
            before = system.delivered()
            start = time.perf_counter()
            accepted = send_load(system.smtp, sessions, count, size, rcpt)
            wait_until(lambda: system.delivered() >= before + count and system.queue_empty(), "delivery")
            stored = time.perf_counter() - start
            figures["accept %3dK x%-2d msg/s" % (size // 1024, sessions)] = count / accepted
            progress(system, figures)
            if size == 5120 and sessions in (1, 20):
                figures["mailbox  5K x%-2d msg/s" % sessions] = count / stored
                progress(system, figures)
            if system.delivered() != before + count:
                raise RuntimeError("%s: %d stored, %d sent" % (system.name, system.delivered() - before, count))
    for sessions in (1, 20):
        count = counts_for(scale, sessions, 5120)
        before = sink.count
        start = time.perf_counter()
        send_load(system.smtp, sessions, count, 5120, "user@" + RELAY_DOMAIN)
        wait_until(lambda: sink.count >= before + count and system.queue_empty(), "relay")
        figures["relay    5K x%-2d msg/s" % sessions] = count / (time.perf_counter() - start)
        progress(system, figures)

    logins = max(50, int(300 * scale))
    pop3_logins(system.pop3, 5)
    figures["pop3 logins/s, empty log"] = pop3_logins(system.pop3, logins)
    if isinstance(system, DorvexSystem):
        system.fill_visit_log(10000)
        figures["pop3 logins/s, 10,000 in log"] = pop3_logins(system.pop3, logins)
    else:
        figures["pop3 logins/s, 10,000 in log"] = figures["pop3 logins/s, empty log"]

    for label, rcpt_to, done in (("local", rcpt, system.delivered), ("relay", "user@" + RELAY_DOMAIN,
                                                                       lambda: sink.count)):
        count = counts_for(scale, 20, 5120)
        before = done()

        def run():
            send_load(system.smtp, 20, count, 5120, rcpt_to)
            wait_until(lambda: done() >= before + count and system.queue_empty(), "traced delivery")
        syncs, renames, opens = per_message(strace_counts(system.tids(), run), count)
        figures["%s x20: fsync/msg" % label] = syncs
        figures["%s x20: rename/msg" % label] = renames
        figures["%s x20: open/msg" % label] = opens
        progress(system, figures)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every message count")
    parser.add_argument("--only", choices=("dorvex",), help="skip Postfix and Dovecot")
    args = parser.parse_args()
    tempfile.tempdir = os.environ.get("BENCH_TMPDIR", "/var/tmp")
    have_other = (args.only is None and os.geteuid() == 0 and
                  all(shutil.which(p) for p in ("postfix", "dovecot", "doveadm")) and
                  os.path.exists("/usr/lib/dovecot/lmtp") and os.path.exists("/usr/lib/dovecot/pop3"))
    sink = Sink()
    results = []
    for kind in ([DorvexSystem, PostfixDovecotSystem] if have_other else [DorvexSystem]):
        system = kind(sink.port)
        try:
            results.append((system.name, measure(system, sink, args.scale)))
        finally:
            system.stop()

    print("generator: %s; folders under %s" % ("smtp-source" if shutil.which("smtp-source") else
                                                "bench/smtp_load.py", tempfile.gettempdir()))
    if not have_other:
        print("Postfix/Dovecot not installed (or not root): Dorvex figures only")
    header = "%-30s %12s" % ("figure", results[0][0])
    if len(results) > 1:
        header += " %16s %7s" % (results[1][0], "ratio")
    print(header)
    for label, value in results[0][1].items():
        line = "%-30s %12.2f" % (label, value)
        if len(results) > 1:
            other = results[1][1][label]
            line += " %16.2f %7s" % (other, "%.2f" % (value / other) if other else "-")
        print(line)


if __name__ == "__main__":
    main()
