#!/usr/bin/python3
"""An outside POP3 server for the tests, with faults the test can script.

The mailbox is a folder: every file in FOLDER/mail is one message, its name
is the message's UIDL id, in sorted order (a name may end in "."). Message
files hold the message as its sender wrote it (CR LF lines, no stuffing);
the server dot-stuffs it on RETR and TOP. DELE marks, QUIT removes the
marked files; a connection that ends without QUIT removes nothing.

FOLDER/faults (JSON, read at every command, so a test may change it between
connections) may hold:
  "greeting":      the greeting line instead of "+OK fake POP3 ready"
  "drop_retr":     message numbers whose RETR sends half the message, then
                   closes the connection
  "stall":         upper-case command names that get no answer at all
  "refuse":        {"COMMAND": "-ERR text"} answers instead of the usual
  "flood_retr":    message numbers whose RETR never ends (data without end)
  "kill":          {"command": "RETR 3", "pid": n}: that command line kills
                   the process n with SIGKILL (a crash of the client) and
                   gets no answer. With "nth": k and "after": seconds, the
                   k-th command of the connection that begins with "command"
                   is answered and the kill follows that many seconds later,
                   while the client goes on (a crash at any moment)

Every command line received is appended to FOLDER/log (PASS included: this
is a test server). Implicit TLS with --cert and --key. The server listens on
a free loopback port and prints "PORT <n>" on stdout (also FOLDER/port).

As a module: Pop3Fake(folder, user, password, cert=None, key=None) starts it
in a thread of the calling process; .port, .stop().
"""
import argparse
import json
import os
import signal
import socketserver
import ssl
import sys
import threading


def stuff(text):
    lines = text.split(b"\r\n")
    return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines)


class Handler(socketserver.StreamRequestHandler):
    timeout = 60

    def faults(self):
        try:
            with open(os.path.join(self.server.folder, "faults")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def send(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def messages(self):
        mail = os.path.join(self.server.folder, "mail")
        names = sorted(os.listdir(mail)) if os.path.isdir(mail) else []
        result = []
        for name in names:
            with open(os.path.join(mail, name), "rb") as f:
                result.append((name, f.read()))
        return result

    def log(self, line):
        with self.server.lock:
            with open(os.path.join(self.server.folder, "log"), "ab") as f:
                f.write(line + b"\n")

    def handle(self):
        faults = self.faults()
        self.send((faults.get("greeting", "+OK fake POP3 ready") + "\r\n").encode())
        user = None
        authed = False
        box = []
        marked = set()
        matched = 0
        while True:
            raw = self.rfile.readline(4096)
            if not raw:
                return
            line = raw.rstrip(b"\r\n")
            self.log(line)
            parts = line.decode("latin-1").split(" ")
            cmd = parts[0].upper()
            args = parts[1:]
            faults = self.faults()
            kill = faults.get("kill")
            if kill and "nth" in kill and line.decode("latin-1").upper().startswith(kill["command"]):
                matched += 1
                if matched == kill["nth"]:
                    timer = threading.Timer(kill.get("after", 0), os.kill, (kill["pid"], signal.SIGKILL))
                    timer.daemon = True
                    timer.start()
                    self.server.timers.append(timer)
            elif kill and line.decode("latin-1").upper() == kill["command"]:
                os.kill(kill["pid"], signal.SIGKILL)
                return
            if cmd in faults.get("stall", []):
                threading.Event().wait(self.timeout)
                return
            if cmd in faults.get("refuse", {}):
                self.send((faults["refuse"][cmd] + "\r\n").encode())
                continue
            if cmd == "QUIT":
                mail = os.path.join(self.server.folder, "mail")
                for n in sorted(marked):
                    os.remove(os.path.join(mail, box[n - 1][0]))
                self.send(b"+OK bye\r\n")
                return
            if cmd == "USER":
                user = " ".join(args)
                self.send(b"+OK\r\n")
                continue
            if cmd == "PASS":
                if user == self.server.user and " ".join(args) == self.server.password:
                    authed = True
                    box = self.messages()
                    self.send(b"+OK logged in\r\n")
                else:
                    self.send(b"-ERR invalid login\r\n")
                continue
            if not authed:
                self.send(b"-ERR log in first\r\n")
                continue
            number = None
            if args and args[0].isdigit():
                number = int(args[0])
                if not 1 <= number <= len(box) or number in marked:
                    self.send(b"-ERR no such message\r\n")
                    continue
            live = [i for i in range(1, len(box) + 1) if i not in marked]
            if cmd == "STAT":
                self.send(b"+OK %d %d\r\n" % (len(live), sum(len(box[i - 1][1]) for i in live)))
            elif cmd == "LIST" and number is None:
                body = b"".join(b"%d %d\r\n" % (i, len(box[i - 1][1])) for i in live)
                self.send(b"+OK %d messages\r\n" % len(live) + body + b".\r\n")
            elif cmd == "LIST":
                self.send(b"+OK %d %d\r\n" % (number, len(box[number - 1][1])))
            elif cmd == "UIDL" and number is None:
                body = b"".join(b"%d %s\r\n" % (i, box[i - 1][0].encode()) for i in live)
                self.send(b"+OK\r\n" + body + b".\r\n")
            elif cmd == "UIDL":
                self.send(b"+OK %d %s\r\n" % (number, box[number - 1][0].encode()))
            elif cmd in ("RETR", "TOP") and number is not None:
                text = box[number - 1][1]
                if cmd == "TOP":
                    head, sep, body = text.partition(b"\r\n\r\n")
                    count = int(args[1]) if len(args) > 1 and args[1].isdigit() else 0
                    text = head + sep + b"".join(l + b"\r\n" for l in body.split(b"\r\n")[:count])
                data = stuff(text)
                if data and not data.endswith(b"\r\n"):
                    data += b"\r\n"
                if cmd == "RETR" and number in faults.get("flood_retr", []):
                    self.send(b"+OK\r\n")
                    while True:
                        self.send(b"x" * 65536 + b"\r\n")
                if cmd == "RETR" and number in faults.get("drop_retr", []):
                    self.send(b"+OK %d octets\r\n" % len(text) + data[: len(data) // 2])
                    return
                self.send(b"+OK %d octets\r\n" % len(text) + data + b".\r\n")
            elif cmd == "DELE" and number is not None:
                marked.add(number)
                self.send(b"+OK marked\r\n")
            elif cmd == "NOOP":
                self.send(b"+OK\r\n")
            elif cmd == "RSET":
                marked.clear()
                self.send(b"+OK\r\n")
            else:
                self.send(b"-ERR unknown command\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, folder, user, password, context):
        self.folder = folder
        self.user = user
        self.password = password
        self.context = context
        self.lock = threading.Lock()
        self.timers = []  # the kills scheduled with "after"
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context:
            sock.settimeout(30)
            try:
                sock = self.context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                # A client that refuses the certificate: nothing to serve.
                sock.close()
                raise
        return sock, addr

    def handle_error(self, request, client_address):
        pass


def make_server(folder, user, password, cert=None, key=None):
    context = None
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    os.makedirs(os.path.join(folder, "mail"), exist_ok=True)
    return Server(folder, user, password, context)


class Pop3Fake:
    """The server in a thread of this process (for python tests)."""

    def __init__(self, folder, user, password, cert=None, key=None):
        self.server = make_server(folder, user, password, cert, key)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--user", default="fetch")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = make_server(args.folder, args.user, args.password, args.cert, args.key)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    port = server.server_address[1]
    with open(os.path.join(args.folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.folder, "port.tmp"), os.path.join(args.folder, "port"))
    print("PORT %d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
