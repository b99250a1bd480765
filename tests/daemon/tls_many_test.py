#!/usr/bin/env python3
"""tls_many_test.py - a thousand TLS sessions open on the daemon at once, half begun with
STARTTLS and half on the TLS port: every one finishes its handshake, waits until all the others
have theirs, then delivers a message of its own, and the mailbox holds each once.

Run by CTest once per built binary:  tls_many_test.py --binary PATH [--trace] [unittest args]
"""

import asyncio
import re
import resource
import ssl

import harness
from harness import IO_DEADLINE, DaemonCase, client_socket, free_port, message_text

SESSIONS = 1000
# The daemon's descriptors: a socket and a spool file a session, and room for its own files.
DAEMON_FILES = 2 * SESSIONS + 256
# A step that waits this long is a hang: a thousand handshakes share the daemon's one thread.
STEP_DEADLINE = IO_DEADLINE * 4


def client_context():
    """One context for every session: making one loads the system's certificates."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class Session:
    """One client's conversation over asyncio streams."""

    def __init__(self, n):
        self.n = n
        self.reader = self.writer = None

    async def reply(self):
        """The lines of one reply, up to its last line."""
        lines = []
        while True:
            line = await asyncio.wait_for(self.reader.readline(), STEP_DEADLINE)
            if not line.endswith(b"\r\n"):
                raise AssertionError("session %d: the connection ended: %r" % (self.n, lines))
            lines.append(line)
            if line[3:4] != b"-":
                return b"".join(lines)

    async def say(self, line, code):
        self.writer.write(line)
        got = await self.reply()
        if not got.startswith(code):
            raise AssertionError("session %d: %r got %r" % (self.n, line, got))

    async def open(self, port, tls_port, ctx):
        loop = asyncio.get_running_loop()
        # From 127.0.0.1, whose name the hosts file gives: the daemon looks up every peer's
        # name before its greeting, and other addresses may wait for a name server.
        sock = client_socket("127.0.0.1")
        sock.setblocking(False)
        implicit = self.n % 2 == 1
        await asyncio.wait_for(loop.sock_connect(sock, ("127.0.0.1",
                                                        tls_port if implicit else port)),
                               STEP_DEADLINE)
        self.reader, self.writer = await asyncio.wait_for(asyncio.open_connection(
            sock=sock, ssl=ctx if implicit else None,
            server_hostname="" if implicit else None), STEP_DEADLINE)
        await self.reply()
        if not implicit:
            await self.say(b"STARTTLS\r\n", b"220")
            await asyncio.wait_for(self.writer.start_tls(ctx, server_hostname=""),
                                   STEP_DEADLINE)

    async def deliver(self):
        await self.say(b"EHLO pc%d\r\n" % self.n, b"250")
        await self.say(b"MAIL FROM:<p%d@example.org>\r\n" % self.n, b"250")
        await self.say(b"RCPT TO:<q@example.net>\r\n", b"250")
        await self.say(b"DATA\r\n", b"354")
        await self.say(harness.stuffed(message_text(self.n)) + b".\r\n", b"250")
        await self.say(b"QUIT\r\n", b"221")

    def close(self):
        if self.writer is not None:
            self.writer.transport.abort()


async def run_sessions(port, tls_port):
    """Every session open in TLS at once, then each delivering; the first failure ends all."""
    barrier = asyncio.Barrier(SESSIONS)
    ctx = client_context()
    sessions = [Session(n) for n in range(SESSIONS)]

    async def one(s):
        try:
            await s.open(port, tls_port, ctx)
            await asyncio.wait_for(barrier.wait(), STEP_DEADLINE)
            await s.deliver()
        except BaseException:
            await barrier.abort()
            raise
        finally:
            s.close()
    await asyncio.gather(*(one(s) for s in sessions))


class ThousandSessionsTest(DaemonCase):
    def setUp(self):
        super().setUp()
        # This process holds a descriptor a session too.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < DAEMON_FILES:
            self.skipTest("the descriptor limit (%d) is below %d" % (hard, DAEMON_FILES))
        if soft != resource.RLIM_INFINITY and soft < DAEMON_FILES:
            resource.setrlimit(resource.RLIMIT_NOFILE, (DAEMON_FILES, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def test_a_thousand_tls_sessions_at_once(self):
        tls_port = free_port()
        self.write_profile("[Pellandrix]\nTLS=1\n")
        d = self.daemon(args=("--smtps-port", str(tls_port)), max_files=DAEMON_FILES)
        asyncio.run(run_sessions(self.port, tls_port))
        messages = self.wait_messages(SESSIONS)
        numbers = sorted(int(re.search(rb"Number: (\d+)", body).group(1))
                         for _, body in messages)
        self.assertEqual(numbers, list(range(SESSIONS)))
        self.assert_clean_exit(d, d.terminate())


if __name__ == "__main__":
    harness.main()
