"""SMTP load generator: messages per second accepted by ./Dorvex /alone and
delivered into a mailbox, over 1 and 16 connections, 2 KB and 100 KB messages.

Usage: DORVEX_BIN_DIR=build/bin /usr/bin/python3 bench/smtp_load.py [messages per run]
"""
import asyncio
import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from dorvex import ProgramFolder, free_port  # noqa: E402


async def reply(reader):
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError("server closed")
        if line[3:4] != b"-":
            return line


async def sender(port, count, body, mail_from="load@remote.test", rcpt="alice@example.test", latencies=None):
    """Sends count messages over one session; with latencies, appends the
    seconds from each MAIL FROM to its final 250."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    await reply(reader)
    writer.write(b"EHLO bench.test\r\n")
    await reply(reader)
    for _ in range(count):
        start = time.perf_counter()
        # One round trip for the envelope (pipelined), one for the data.
        writer.write(b"MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n" % (mail_from.encode(), rcpt.encode()))
        for _ in range(3):
            await reply(reader)
        writer.write(body)
        line = await reply(reader)
        if not line.startswith(b"250"):
            raise RuntimeError(line)
        if latencies is not None:
            latencies.append(time.perf_counter() - start)
    writer.write(b"QUIT\r\n")
    await reply(reader)
    writer.close()


def make_body(size):
    line = b"x" * 76 + b"\r\n"
    text = b"Subject: load\r\n\r\n" + line * (size // len(line))
    return text + b".\r\n"


def main():
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    folder = ProgramFolder()
    port = free_port()
    folder.write_service_cfg({"admin": free_port(), "smtp": port})
    folder.write("system.cfg", "<database>\n</database>\n")
    folder.write("domain.cfg", "<database>\n<domain>\n<item>\n<domain>example.test</domain>\n<type>1</type>\n"
                               "</item>\n</domain>\n<domainalias/>\n</database>\n")
    folder.write("userauth.cfg", "<database>\n<user>\n<item>\n<name>alice</name>\n<domain></domain>\n"
                                 "<password>{md5}5ebe2294ecd0e0f08eab7690d2a6ee69</password>\n</item>\n</user>\n"
                                 "<useralias/>\n</database>\n")
    for sub in ("msg", "header", "status", "todo", "temp", "bounce", "vexo"):
        os.makedirs(os.path.join(folder.path, "queue", sub), exist_ok=True)
    try:
        folder.start()
        folder.wait_for_port(port)
        inbox = os.path.join(folder.path, "store", "alice", "INBOX", "*")
        print("%-12s %-6s %12s %12s" % ("connections", "size", "accepted/s", "delivered/s"))
        for connections in (1, 16):
            for size in (2048, 102400):
                before = len(glob.glob(inbox))
                body = make_body(size)
                per = total // connections
                start = time.time()

                async def run():
                    await asyncio.gather(*(sender(port, per, body) for _ in range(connections)))
                asyncio.run(run())
                accepted = time.time() - start
                while len(glob.glob(inbox)) < before + per * connections:
                    if time.time() - start > 600:
                        raise TimeoutError("delivery did not finish")
                    time.sleep(0.01)
                delivered = time.time() - start
                n = per * connections
                print("%-12d %-6s %12.1f %12.1f" % (connections, "%dK" % (size // 1024), n / accepted,
                                                     n / delivered))
    finally:
        folder.cleanup()


if __name__ == "__main__":
    main()
