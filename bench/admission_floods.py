"""Right users beside strangers, on every mail and file service of
./Dorvex /alone (50 places each), runs times over (3 by default):

  burst      100 logins at once from 100 addresses, no strangers, each client
             waiting a round trip (50 ms) before each command
  one-addr   500 idle, trickling or half-handshake connections of one address
             (no per-address limit); 20 right logins one after another
  mail-noop  (SMTP) 60 strangers from 6 addresses holding MAIL FROM with a
             NOOP every 3 s, past the 10 s they may keep a place; 10 deliveries
  churn      500 addresses, one idle connection each, connecting again as soon
             as theirs is closed; 20 right logins (4 at once) that wait 2 s
             inside the login
  full-addr  250 addresses each holding 10 idle connections (the per-address
             limit a new install writes); 20 right logins (4 at once)
  inbound    (SMTP) 60 strangers, one idle connection each, connecting again
             as soon as theirs is closed; a mail peer 300 ms away that does
             not pipeline, over 10 connections of one address, 3 messages
             each to 5 recipients of which one is unknown (checkrcptto on),
             and a 1.5 MB message at 100 KB/s: messages accepted at the
             first try, and the seconds each took
  sending    (SMTP, 10 places, ten per address) 100 strangers, one idle
             connection each, connecting again 0.1 s after theirs is closed;
             a sending server's six connections from one address, 4 messages
             each to 5 recipients of which one is unknown: messages accepted
             at the first try
  greeting   (SMTP, 10 places, ten per address) as sending, but every second
             stranger says EHLO after its greeting, and each stays silent
             until sent away or for 15 s, connecting again 0.1 s after the
             close; 30 s allowed for each of the sending server's replies
  twenty     (SMTP, 50 places, ten per address) 200 strangers churning as in
             sending; a sending server's twenty connections from one
             address, 5 messages each: messages accepted at the first try
  achieved   (10 places, ten per address) an address has one message accepted
             (SMTP) or logs in with its own account, then holds 500 idle
             connections that connect again as soon as theirs is closed; 20
             right logins from fresh addresses, one after another, each
             within 10 s
  achieved5  the same with 50 places beside five such addresses of 120
             connections each
  ten10      (10 places, ten per address) ten addresses each have a message
             accepted (SMTP) or log in once with an account of their own, then
             each holds 10 idle connections that connect again as soon as
             theirs are closed; 20 right logins from fresh addresses, one
             after another, each within 10 s
  ten11      the same with 11 connections each
  drip       (SMTP, 10 places, ten per address) ten connections of one
             address, each naming a new recipient every 8 s in one
             transaction and connecting again when closed; 3 right
             deliveries one after another, each within 60 s
  one-place  (1 place) 500 addresses churning as in sending; 3 right logins
             one after another, each within 60 s
  own-retry  (1 place) 240 addresses churning as in sending; 3 right users
             one after another, each trying again a second after each failed
             try from its own address: in within 60 s
  cheap      60 strangers from 6 addresses (10 each, the installed per-address
             limit) each taking a step that gets it nowhere every 4-9 s (SMTP
             MAIL FROM/RSET, POP3 STAT, IMAP4 a LOGIN literal trickled byte
             by byte, FTP PWD, all before login); after 10 s, 6 right logins
             one after another. The services run at once.
  open-tls   (10 places, ten per address; SMTP and IMAP4 and their TLS
             twins) 100 strangers, each connection from the next of 500
             addresses, that say EHLO and STARTTLS (IMAP4 STARTTLS) and finish
             the handshake (over implicit TLS the handshake alone), then fall
             silent until closed, connecting again 0.1 s later; 5 right users
             one after another, each trying again every second from its own
             address: in within 10 s
  open-pause as open-tls, 10 right users whose client pauses 3 s after its
             opening at its first try: in at the first or second try, within
             10 s
  open-hello as open-tls, the strangers only say EHLO (IMAP4 CAPABILITY, POP3
             CAPA, FTP FEAT; after the handshake over implicit TLS); 5
             retrying right users
  open-quiet as open-tls, the strangers send nothing after the greeting; 5
             retrying right users

For each: right-user successes and the login times (median and max of all
runs), and the successes per run as median [min-max].

With --before DIR, the programs of another build run each flood beside these,
turn about in the same runs. With --dovecot, the IMAP4 rows of the open-*
floods run against Dovecot too (one login process of 10 clients, STARTTLS
with a certificate of the run's own), turn about in the same runs. With --load N, N processes keep a core busy each
for the whole run (a loaded machine).

Usage: DORVEX_BIN_DIR=build-bench/bin /usr/bin/python3 bench/admission_floods.py
    [--runs N] [--services smtp,pop3,...] [--floods burst,churn,...] [--before BINDIR]
"""
import argparse
import contextlib
import ftplib
import imaplib
import os
import poplib
import smtplib
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dorvex  # noqa: E402
import floods  # noqa: E402
from test_idle_floods import open_strangers  # noqa: E402

SERVICES = ("smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp", "ftpssl")
FLOODS = ("burst", "one-addr", "mail-noop", "churn", "full-addr", "inbound", "sending", "greeting", "twenty",
          "achieved", "achieved5", "ten10", "ten11", "drip", "one-place", "own-retry", "cheap", "open-tls",
          "open-pause", "open-hello", "open-quiet")
OPENERS = {"open-tls": "tls", "open-pause": "tls", "open-hello": "opening", "open-quiet": "silent"}
# Places per service and connections per address before login, where not 50 and none.
PLACES = {"sending": 10, "greeting": 10, "achieved": 10, "ten10": 10, "ten11": 10, "drip": 10, "one-place": 1,
          "own-retry": 1, **{flood: 10 for flood in OPENERS}}
PER_ADDRESS = {"full-addr": 10, "cheap": 10, "sending": 10, "greeting": 10, "twenty": 10, "achieved": 10,
               "achieved5": 10, "ten10": 10, "ten11": 10, "drip": 10, **{flood: 10 for flood in OPENERS}}
SMTP_ONLY = ("mail-noop", "inbound", "sending", "greeting", "twenty", "drip")
# Where STARTTLS is offered, and the TLS twins.
STARTTLS_ONLY = ("open-tls", "open-pause")
STARTTLS_SERVICES = ("smtp", "smtpssl", "imap4", "imap4ssl")
CHEAP_ROWS = {"smtp": "smtp mail/rset", "pop3": "pop3 stat", "imap4": "imap4 login literal trickle", "ftp": "ftp pwd"}
USERS = ["ann"] + ["u%d" % i for i in range(100)]


def start_dovecot(places):
    """Dovecot's IMAP on a free port, one login process of `places` clients
    (a newcomer beyond them ends the oldest that has not logged in), with
    STARTTLS; ann's password "secret": (its folder, {"imap4": port})."""
    from side_by_side import start_dovecot as start
    root = tempfile.mkdtemp(prefix="bench-dovecot-")
    os.chmod(root, 0o755)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-keyout", os.path.join(root, "key.pem"), "-out",
                    os.path.join(root, "cert.pem")], check=True, capture_output=True)
    port = dorvex.free_port()
    conf, _ = start(os.path.join(root, "dovecot"), os.path.join(root, "mail"), "imap", """ssl = yes
ssl_cert = <{root}/cert.pem
ssl_key = <{root}/key.pem
service imap-login {{
  inet_listener imap {{
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
  service_count = 0
  process_min_avail = 1
  process_limit = 1
  client_limit = {places}
}}
""".format(root=root, port=port, places=places), (port,), users=("ann",))

    class Folder:
        def cleanup(self):
            subprocess.run(["doveadm", "-c", conf, "stop"], capture_output=True)
            shutil.rmtree(root, ignore_errors=True)

    return Folder(), {"imap4": port}


def start_server(bin_dir, per_address, places=50):
    dorvex.BIN_DIR = bin_dir
    folder = dorvex.ProgramFolder()
    ports = {name: dorvex.free_port() for name in ("admin",) + SERVICES}
    folder.write_service_cfg(ports)
    folder.write("service.cfg", folder.read("service.cfg").replace(
        "<maxconnectnum>50</maxconnectnum>", "<maxconnectnum>%d</maxconnectnum>" % places))
    if per_address:
        folder.write("service.cfg", folder.read("service.cfg").replace(
            "<maxconnectnum>%d</maxconnectnum>" % places,
            "<maxconnectnum>%d</maxconnectnum>\n<maxconnectsperip>%d</maxconnectsperip>" % (places, per_address)))
    dorvex.write_mail_domain(folder, USERS)
    # Mail to unknown users is refused at RCPT TO.
    folder.merge("system.cfg", "<database>\n<smtpoption>\n<option>\n<checkrcptto>1</checkrcptto>\n"
                 "</option>\n</smtpoption>\n</database>\n")
    # Every user may use the file service.
    folder.write("userauth.cfg", folder.read("userauth.cfg").replace(
        "</password>\r\n</item>", "</password>\r\n<netstorecontrol>1</netstorecontrol>\r\n</item>"))
    for user in USERS:
        os.makedirs(os.path.join(folder.path, "netstore", user), exist_ok=True)
    folder.serve(ports.values())
    return folder, ports


def sequential(service, port, count, pause=0.0, timeout=15, sources=None):
    sources = sources or ["127.0.2.%d" % (i + 1) for i in range(4)]
    times = []
    for i in range(count):
        took, _ = floods.timed_logins(service, port, [sources[i % len(sources)]], pause=pause, timeout=timeout)
        times += took
    return times


def in_fours(service, port, count, pause):
    times = []
    for _ in range(count // 4):
        took, _ = floods.timed_logins(service, port, floods.addresses(7, 4), pause=pause, users=USERS[1:5])
        times += took
    return times


def burst(service, port):
    return floods.timed_logins(service, port, floods.addresses(3, 100), users=USERS[1:101], round_trip=0.05)[0]


def one_address(service, port):
    strangers = open_strangers(port, service.endswith("ssl"), 500)
    try:
        return sequential(service, port, 20)
    finally:
        for s in strangers:
            s.close()


def mail_noop(service, port):
    stop = threading.Event()
    holding = []
    sockets = []

    def stranger(n):
        try:
            raw = socket.create_connection(("127.0.0.1", port), timeout=120,
                                           source_address=("127.5.1.%d" % (n % 6 + 1), 0))
            s = floods.UNVERIFIED.wrap_socket(raw) if service.endswith("ssl") else raw
            sockets.append(s)
            talk = floods.SmtpTalk(s)
            talk.reply()
            talk.say(b"EHLO stranger.test")
            if talk.say(b"MAIL FROM:<s%d@remote.test>" % n).startswith(b"250"):
                holding.append(n)
            talk.noop_until(stop)
        except OSError:
            pass

    threads = [threading.Thread(target=stranger, args=(n,)) for n in range(60)]
    for t in threads:
        t.start()
    try:
        deadline = time.monotonic() + 60
        while len(holding) < 50 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(11)  # past the time they may keep a place with NOOPs alone
        return sequential(service, port, 10)
    finally:
        stop.set()
        for s in sockets:
            try:
                s.close()
            except OSError:
                pass
        for t in threads:
            t.join()


def churn(service, port):
    with floods.Churn(port, floods.addresses(6, 500), delay=0.0):
        time.sleep(3)
        return in_fours(service, port, 20, 2)


def full_addresses(service, port):
    strangers = []
    for source in floods.addresses(8, 250):
        for _ in range(10):
            s = socket.socket()
            s.setblocking(False)
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", port))
            strangers.append(s)
    try:
        time.sleep(1)
        return in_fours(service, port, 20, 0)
    finally:
        for s in strangers:
            s.close()


def inbound_peers(service, port):
    recipients = ["u1@example.test", "u2@example.test", "nobody@example.test", "u3@example.test", "u4@example.test"]
    tls = service.endswith("ssl")
    took = [None] * 11

    def connection(n):
        if n == 10:
            took[n] = floods.deliver(port, "127.9.1.1", ["large"], recipients[:1], rate=100000, tls=tls,
                                           body=(b"x" * 998 + b"\r\n") * 1500)
        else:
            took[n] = floods.deliver(port, "127.9.1.1", ["m%d.%d" % (n, i) for i in range(3)], recipients, tls=tls)

    with floods.Churn(port, floods.addresses(6, 60), delay=0.0):
        time.sleep(3)
        threads = [threading.Thread(target=connection, args=(n,)) for n in range(11)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    return [t for each in took for t in each]


def sending_server(service, port, **strangers):
    recipients = ["u1@example.test", "u2@example.test", "nobody@example.test", "u3@example.test", "u4@example.test"]
    tls = service.endswith("ssl")
    took = [None] * 6

    def connection(n):
        took[n] = floods.deliver(port, "127.9.2.1", ["s%d.%d" % (n, i) for i in range(4)], recipients, tls=tls,
                                 timeout=30 if strangers else 60)

    with floods.Churn(port, floods.addresses(6, 100), **strangers):
        time.sleep(3)
        threads = [threading.Thread(target=connection, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    return [t for each in took for t in each]


def greeting_strangers(service, port):
    return sending_server(service, port, hello=True, patience=15)


def twenty_connections(service, port):
    tls = service.endswith("ssl")
    took = [None] * 20

    def connection(n):
        took[n] = floods.deliver(port, "127.9.3.1", ["t%d.%d" % (n, i) for i in range(5)],
                                 ["u%d@example.test" % (n + 1)], round_trip=0.0, tls=tls, timeout=30)

    with floods.Churn(port, floods.addresses(6, 200)):
        time.sleep(3)
        threads = [threading.Thread(target=connection, args=(n,)) for n in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    return [t for each in took for t in each]


_fresh = iter(range(1, 250))


def fresh_sources(count):
    """Addresses never seen by any server of this run."""
    n = next(_fresh)
    return ["127.11.%d.%d" % (n, i + 1) for i in range(count)]


def achieved_flood(achievers, connections):
    def run(service, port):
        tls = service.endswith("ssl")
        for address in achievers:
            floods.achieve(service, port, address, user="u99", tls=tls)
        with floods.Churn(port, [a for a in achievers for _ in range(connections)], delay=0.0):
            time.sleep(5)
            return sequential(service, port, 20, timeout=10, sources=fresh_sources(20))
    return run


def ten_achieved(connections):
    def run(service, port):
        tls = service.endswith("ssl")
        achievers = fresh_sources(10)
        for i, address in enumerate(achievers):
            floods.achieve(service, port, address, user="u%d" % (90 + i), tls=tls)
        sources = [a for a in achievers for _ in range(connections)]
        with contextlib.ExitStack() as churns:
            for part in range(4):
                churns.enter_context(floods.Churn(port, sources[part::4], delay=0.0))
            time.sleep(5)
            return sequential(service, port, 20, timeout=10, sources=fresh_sources(20))
    return run


def drip(service, port):
    tls = service.endswith("ssl")
    with floods.DripFeeder(port, "127.12.1.1", tls=tls) as feeder:
        deadline = time.monotonic() + 60
        while feeder.served < 10 and time.monotonic() < deadline:
            time.sleep(0.1)
        return sequential(service, port, 3, timeout=60, sources=fresh_sources(3))


def one_place(service, port):
    with floods.Churn(port, floods.addresses(14, 500)):
        time.sleep(5)
        return sequential(service, port, 3, timeout=60, sources=fresh_sources(3))


def own_retry(service, port):
    times = []
    with floods.Churn(port, floods.addresses(14, 240)):
        time.sleep(5)
        for source in fresh_sources(3):
            started = time.monotonic()
            while True:
                began = time.monotonic()
                try:
                    floods.log_in(service, port, source, timeout=max(1.0, 60 - (began - started)))
                    times.append(time.monotonic() - started)
                    break
                except (OSError, AssertionError, EOFError, imaplib.IMAP4.error, poplib.error_proto,
                        smtplib.SMTPException, ftplib.Error):
                    if time.monotonic() - started >= 60:
                        times.append(None)
                        break
                    time.sleep(max(0.0, began + 1 - time.monotonic()))
    return times


def cheap_steps(services, ports):
    """The cheap-step flood on every service at once: {service: times}."""
    strangers = []
    for n, service in enumerate(services):
        row = CHEAP_ROWS[service.replace("ssl", "")]
        for i in range(60):
            strangers.append(floods.CheapStranger(row, ports[service], "127.5.%d.%d" % (n + 10, i % 6 + 1),
                                                  tls=service.endswith("ssl"), every=(4, 9)).start())
    results = {}
    try:
        time.sleep(10)

        def right(n, service):
            results[service] = sequential(service, ports[service], 6, timeout=10,
                                          sources=["127.6.%d.%d" % (n + 10, i + 1) for i in range(4)])

        threads = [threading.Thread(target=right, args=(n, service)) for n, service in enumerate(services)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results
    finally:
        for s in strangers:
            s._stop.set()
        for s in strangers:
            s.stop()


# Networks of their own for the openers' 500 addresses each.
_stranger_networks = iter(range(150, 250))


def openers(kind, pausing=False):
    def run(service, port):
        strangers = floods.addresses(next(_stranger_networks), 500)
        with floods.Openers(service, port, strangers, kind=kind) as flood:
            deadline = time.monotonic() + 60
            while flood.opened < 150 and time.monotonic() < deadline:
                time.sleep(0.1)
            times = []
            for source in fresh_sources(10 if pausing else 5):
                took, tries = floods.retrying_login(service, port, source, pause=3 if pausing else 0)
                times.append(took if not pausing or tries <= 2 else None)
            return times
    return run


RUN = {"burst": burst, "one-addr": one_address, "mail-noop": mail_noop, "churn": churn, "full-addr": full_addresses,
       "inbound": inbound_peers, "sending": sending_server, "achieved": achieved_flood(["127.10.1.1"], 500),
       "achieved5": achieved_flood(floods.addresses(10, 5), 120), "drip": drip, "one-place": one_place,
       "greeting": greeting_strangers, "twenty": twenty_connections, "ten10": ten_achieved(10),
       "ten11": ten_achieved(11), "own-retry": own_retry, "open-tls": openers("tls"),
       "open-pause": openers("tls", pausing=True), "open-hello": openers("opening"),
       "open-quiet": openers("silent")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--services", default=",".join(SERVICES))
    parser.add_argument("--floods", default=",".join(FLOODS))
    parser.add_argument("--before", metavar="BINDIR")
    parser.add_argument("--dovecot", action="store_true", help="the IMAP4 rows of the open-* floods against Dovecot too")
    parser.add_argument("--load", type=int, default=0, metavar="N", help="processes that keep a core busy each")
    args = parser.parse_args()
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.load)]
    builds = [("this", dorvex.BIN_DIR)] + ([("before", os.path.abspath(args.before))] if args.before else []) + (
        [("Dovecot", None)] if args.dovecot else [])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    print("%-9s %-9s %-6s %6s %-16s %9s %9s" % (
        "service", "flood", "build", "tries", "right users in", "median s", "max s"))
    servers = {}
    try:
        for flood in args.floods.split(","):
            per_address = PER_ADDRESS.get(flood, 0)
            places = PLACES.get(flood, 50)
            services = [service for service in args.services.split(",")
                        if (flood not in SMTP_ONLY or service.startswith("smtp"))
                        and (flood not in STARTTLS_ONLY or service in STARTTLS_SERVICES)]
            successes = {(name, service): [] for name, _ in builds for service in services}
            times = {(name, service): [] for name, _ in builds for service in services}
            tries = {}

            def record(name, service, took):
                successes[name, service].append(sum(t is not None for t in took))
                times[name, service] += [t for t in took if t is not None]
                tries[service] = len(took)

            for _ in range(args.runs):
                for name, bin_dir in builds:
                    if bin_dir is None and (flood not in OPENERS or "imap4" not in services):
                        continue
                    # A server of its own for each run: what a server learnt
                    # of the strangers in one run would spare them the next
                    # run's start of the flood.
                    servers[name] = start_server(bin_dir, per_address, places) if bin_dir else start_dovecot(places)
                    ports = servers[name][1]
                    if flood == "cheap":
                        for service, took in cheap_steps(services, ports).items():
                            record(name, service, took)
                    else:
                        for service in services:
                            if service in ports:
                                record(name, service, RUN[flood](service, ports[service]))
                    servers.pop(name)[0].cleanup()
            for service in services:
                for name, _ in builds:
                    ok, took = successes[name, service], times[name, service]
                    if not ok:
                        continue
                    print("%-9s %-9s %-6s %6d %-16s %9s %9s" % (
                        service, flood, name, tries[service], "%g [%d-%d]" % (statistics.median(ok), min(ok), max(ok)),
                        "%.2f" % statistics.median(took) if took else "-",
                        "%.2f" % max(took) if took else "-"), flush=True)
    finally:
        for folder, _ in servers.values():
            folder.cleanup()
        for burner in burners:
            burner.kill()
            burner.wait()


if __name__ == "__main__":
    main()
