#!/usr/bin/python3
"""SMTP sink for the tests: aiosmtpd on a loopback address and port.

Every message is saved in the folder as NNNN.eml (the DATA as received, dot
stuffing undone) beside NNNN.env (sender, recipients, whether the session was
authenticated and over TLS). A file "ready" appears once the server listens;
"maxconnections" holds the most connections it has had open at once, each
counted from its connect until its first message is answered or it closes
(a client may only open its next one after that answer); "connections" the
number of connections made so far.
"""
import argparse
import asyncio
import os
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(__file__))
from smalldisk import fill  # noqa: E402


class Saver:
    def __init__(self, folder, refuse, refuse_rcpt=(), defer_once=(), stall_once=(), delay=0.0,
                 close_after_message=False, fill_on_data=None, hold_data=False):
        self.folder = folder
        self.fill_on_data = fill_on_data
        self.hold_data = hold_data
        self.delay = delay
        self.close_after_message = close_after_message
        self.open = 0
        self.most = 0
        self.made = 0
        self.refuse = refuse
        self.refuse_rcpt = dict(item.split("=", 1) for item in refuse_rcpt)
        self.defer_once = dict(item.split("=", 1) for item in defer_once)
        self.stall_once = set(stall_once)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.stall_once:
            # A peer that never answers: the test kills the client meanwhile.
            self.stall_once.discard(address)
            open(os.path.join(self.folder, "stalled"), "w").close()
            await asyncio.Event().wait()
        if self.refuse:
            return self.refuse
        if address in self.refuse_rcpt:
            return self.refuse_rcpt[address]
        if address in self.defer_once:
            return self.defer_once.pop(address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    def write_count(self, name, value):
        path = os.path.join(self.folder, name)
        with open(path + ".tmp", "w") as f:
            f.write("%d\n" % value)
        os.rename(path + ".tmp", path)

    def connection_opened(self):
        self.made += 1
        self.write_count("connections", self.made)
        self.open += 1
        if self.open > self.most:
            self.most = self.open
            self.write_count("maxconnections", self.most)

    def connection_closed(self):
        self.open -= 1

    async def handle_DATA(self, server, session, envelope):
        if self.fill_on_data:
            # The sender's disk fills while its message is on the way: the
            # answer comes once there is no room left to record it.
            fill(self.fill_on_data)
            self.fill_on_data = None
            open(os.path.join(self.folder, "filled"), "w").close()
        if self.delay:
            # A slow receiver: the reply to the data comes this much later.
            await asyncio.sleep(self.delay)
        if self.hold_data:
            # A receiver that answers when the test says: "held-<recipient>"
            # tells the data came, "release-<recipient>" lets the answer go.
            first = envelope.rcpt_tos[0] if envelope.rcpt_tos else ""
            open(os.path.join(self.folder, "held-" + first), "w").close()
            while not os.path.exists(os.path.join(self.folder, "release-" + first)):
                await asyncio.sleep(0.05)
        count = len([n for n in os.listdir(self.folder) if n.endswith(".eml")])
        base = os.path.join(self.folder, "%04d" % count)
        with open(base + ".env", "w") as f:
            f.write("%s\n%s\n%s\n%s\n" % (envelope.mail_from, ";".join(envelope.rcpt_tos),
                                          bool(session.authenticated), session.ssl is not None))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        server.uncount()
        if self.close_after_message:
            # After the reply goes out: a server that times its idle clients out.
            asyncio.get_running_loop().call_soon(server.close_idle)
        return "250 OK"


class CountingSMTP(SMTP):
    counted = False

    def connection_made(self, transport):
        self.counted = True
        self.event_handler.connection_opened()
        super().connection_made(transport)

    def uncount(self):
        if self.counted:
            self.counted = False
            self.event_handler.connection_closed()

    def close_idle(self):
        self.transport.write(b"421 4.4.2 idle too long, closing\r\n")
        self.transport.close()

    def connection_lost(self, error):
        super().connection_lost(error)
        self.uncount()


class CountingController(Controller):
    def factory(self):
        return CountingSMTP(self.handler, **self.SMTP_kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--refuse", help="reply to every RCPT, e.g. '550 no such user'")
    parser.add_argument("--refuse-rcpt", action="append", default=[], metavar="ADDRESS=REPLY",
                        help="reply to every RCPT of this address")
    parser.add_argument("--defer-once", action="append", default=[], metavar="ADDRESS=REPLY",
                        help="reply to the first RCPT of this address, accept it later")
    parser.add_argument("--stall-once", action="append", default=[], metavar="ADDRESS",
                        help="never answer the first RCPT of this address (a file \"stalled\" tells it came)")
    parser.add_argument("--delay", type=float, default=0.0,
                        help="seconds to wait before answering each message's data")
    parser.add_argument("--close-after-message", action="store_true",
                        help="close each connection (421) once its message is answered")
    parser.add_argument("--fill-on-data", metavar="FILE",
                        help="before answering the first message's data, write FILE until its file system is "
                             "full (a file \"filled\" tells it was)")
    parser.add_argument("--hold-data", action="store_true",
                        help="answer each message's data only once a file \"release-<first recipient>\" exists "
                             "(a file \"held-<first recipient>\" tells the data came)")
    args = parser.parse_args()

    kwargs = {}
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        kwargs.update(tls_context=context, require_starttls=bool(args.user))
    if args.user:
        def authenticate(server, session, envelope, mechanism, data):
            ok = (isinstance(data, LoginPassword) and data.login == args.user.encode()
                  and data.password == args.password.encode())
            return AuthResult(success=ok, handled=False)
        kwargs.update(authenticator=authenticate, auth_require_tls=True)

    controller = CountingController(Saver(args.folder, args.refuse, args.refuse_rcpt, args.defer_once,
                                          args.stall_once, args.delay, args.close_after_message,
                                          args.fill_on_data, args.hold_data),
                                    hostname=args.host, port=args.port, **kwargs)
    controller.start()
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    open(os.path.join(args.folder, "ready"), "w").close()
    try:
        while True:
            signal.pause()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
