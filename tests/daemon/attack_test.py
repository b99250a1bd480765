#!/usr/bin/env python3
"""attack_test.py - one peer address tries to take every connection of a daemon that has few
descriptors: senders in the middle of a message keep theirs, honest senders that arrive meanwhile
still get their mail in, and when every connection carries a message a new peer hears 421.

Run by CTest once per built binary:  attack_test.py --binary PATH [--trace] [unittest args]
By hand, larger:  attack_test.py --binary PATH --files 1024 --attackers 2000 AttackTest
"""

import argparse
import collections
import resource
import selectors
import smtplib
import socket
import sys
import threading
import time

import harness
from harness import IO_DEADLINE, DaemonCase, ReplyReader, message_text, read_reply, wait_for

# The three parties each come from an address of their own: room is shared out by address.
ATTACKER = "127.0.0.1"
SENDERS = "127.0.0.2"    # in the middle of their messages when the attack starts
NEWCOMERS = "127.0.0.3"  # honest senders that arrive while it runs

FILES = 64       # the daemon's descriptor limit, unless --files says otherwise
ATTACKERS = 200  # connections the attacker tries to hold, unless --attackers says otherwise
NEWCOMER_COUNT = 40
SENDER_PERIODS = (0.01, 0.05, 0.3)  # seconds between a sender's body lines
ATTACK_DEADLINE = 300.0  # seconds for the whole attack; only a hung run comes near it


class Attacker(threading.Thread):
    """Holds up to `count` connections from ATTACKER, each sending NOOP 10 ms after its last
    reply, and opens a new one for each that the daemon closes; at most `attempts` connections
    in all, and never past `deadline`. One thread, one selector."""

    PENDING = 32  # connections waiting for their greeting at any one time

    def __init__(self, port, count, attempts, deadline):
        super().__init__(daemon=True)
        self.port, self.count, self.attempts, self.deadline = port, count, attempts, deadline
        self.stop = threading.Event()
        self.opened = self.closed = self.greeted = 0
        self.error = None

    def run(self):
        try:
            self.attack()
        except Exception as e:  # reported by the test, not lost in the thread
            self.error = e

    def attack(self):
        sel = selectors.DefaultSelector()
        conns = {}  # socket -> [bytes received, greeted]
        due = collections.deque()  # (when, socket): NOOPs to send, in order of time
        try:
            while not self.stop.is_set() and time.monotonic() < self.deadline:
                pending = sum(1 for c in conns.values() if not c[1])
                while (len(conns) < self.count and pending < self.PENDING
                       and self.opened < self.attempts):
                    conns[self.open(sel)] = [b"", False]
                    pending += 1
                now = time.monotonic()
                while due and due[0][0] <= now:
                    s = due.popleft()[1]
                    if s in conns:
                        self.send(s, b"NOOP\r\n", sel, conns)
                for key, _ in sel.select(timeout=0.005):
                    self.receive(key.fileobj, sel, conns, due)
        finally:
            for s in conns:
                sel.unregister(s)
                s.close()
            sel.close()

    def open(self, sel):
        s = harness.client_socket(ATTACKER)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        sel.register(s, selectors.EVENT_READ)
        self.opened += 1
        return s

    def drop(self, s, sel, conns):
        sel.unregister(s)
        s.close()
        del conns[s]
        self.closed += 1

    def send(self, s, data, sel, conns):
        try:
            s.send(data)
        except OSError:
            self.drop(s, sel, conns)

    def receive(self, s, sel, conns, due):
        try:
            chunk = s.recv(4096)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.drop(s, sel, conns)
            return
        c = conns[s]
        c[0] += chunk
        while b"\r\n" in c[0]:
            line, c[0] = c[0].split(b"\r\n", 1)
            if line[3:4] != b" ":
                continue
            if not c[1]:
                c[1] = True
                self.greeted += 1
            due.append((time.monotonic() + 0.01, s))


class Sender(threading.Thread):
    """One message from SENDERS: its body lines `period` seconds apart from the moment it is in
    DATA until told to end, then the lone period; keeps the reply to it or what went wrong."""

    def __init__(self, port, n, period):
        super().__init__(daemon=True)
        self.port, self.n, self.period = port, n, period
        self.in_data = threading.Event()  # in DATA, or ended before it
        self.end = threading.Event()
        self.lines = []
        self.outcome = None

    def run(self):
        deadline = time.monotonic() + ATTACK_DEADLINE
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=IO_DEADLINE,
                                          source_address=(SENDERS, 0)) as s:
                replies = ReplyReader(s)
                replies.next(deadline)
                s.sendall(b"HELO sender\r\nMAIL FROM:<sender%d@x>\r\nRCPT TO:<r@y>\r\nDATA\r\n"
                          % self.n)
                codes = [replies.next(deadline)[:3] for _ in range(4)]
                if codes != [b"250", b"250", b"250", b"354"]:
                    self.outcome = b" ".join(codes)
                    return
                self.in_data.set()
                while not self.end.is_set() and time.monotonic() < deadline:
                    line = b"sender %d line %d\r\n" % (self.n, len(self.lines))
                    s.sendall(line)
                    self.lines.append(line)
                    self.end.wait(self.period)
                s.sendall(b".\r\n")
                self.outcome = replies.next(deadline)
                s.sendall(b"QUIT\r\n")
        except (OSError, TimeoutError, ConnectionError) as e:
            self.outcome = ("cut after %d lines: %r" % (len(self.lines), e)).encode()
        finally:
            self.in_data.set()

    def body(self):
        return b"".join(self.lines)


def newcomer(port, n):
    """One honest message from NEWCOMERS; None when it got in, else what went wrong."""
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=IO_DEADLINE,
                          source_address=(NEWCOMERS, 0)) as smtp:
            smtp.sendmail("new%d@x" % n, ["r@y"], message_text(n))
        return None
    except (smtplib.SMTPException, OSError) as e:
        return repr(e)


def raise_own_limit(files):
    """Room in this process for every connection the attack opens."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = files if hard == resource.RLIM_INFINITY else min(files, hard)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


class AttackTest(DaemonCase):
    """An attacker keeps hundreds of connections busy while the daemon has few descriptors."""

    def test_busy_connections_cut_no_message_and_keep_no_sender_out(self):
        files, attackers = harness.OPTIONS.files, harness.OPTIONS.attackers
        raise_own_limit(attackers + 256)
        d = self.daemon(max_files=files)
        senders = [Sender(self.port, n, SENDER_PERIODS[n % len(SENDER_PERIODS)])
                   for n in range(10)]
        attacker = Attacker(self.port, attackers, 50 * attackers,
                            time.monotonic() + ATTACK_DEADLINE)
        try:
            for s in senders:
                s.start()
            for s in senders:
                self.assertTrue(s.in_data.wait(IO_DEADLINE))
            self.assertEqual([s.outcome for s in senders], [None] * len(senders))

            attacker.start()
            # The newcomers come once the attacker has tried for all its connections and the
            # daemon has had to make room.
            wait_for(lambda: attacker.opened >= attackers or not attacker.is_alive(),
                     "%d attacking connections" % attackers, ATTACK_DEADLINE,
                     lambda: "%d, %r" % (attacker.opened, attacker.error))
            self.assertGreaterEqual(attacker.opened, attackers, attacker.error)
            d.wait_output("closed to make room for a new connection", deadline=ATTACK_DEADLINE)
            failures = [f for f in (newcomer(self.port, n) for n in range(NEWCOMER_COUNT)) if f]
        finally:
            attacker.stop.set()
            for s in senders:
                s.end.set()
            attacker.join(IO_DEADLINE)
            for s in senders:
                s.join(IO_DEADLINE)
        self.assertIsNone(attacker.error)
        print("\n%d descriptors, %d attacking connections: %d of %d newcomers got in; the "
              "attacker opened %d connections, %d were greeted, %d closed"
              % (files, attackers, NEWCOMER_COUNT - len(failures), NEWCOMER_COUNT,
                 attacker.opened, attacker.greeted, attacker.closed), file=sys.stderr)

        # No sender in DATA was cut, and every newcomer got its message in.
        self.assertEqual([s.outcome[:3] for s in senders], [b"250"] * len(senders),
                         [s.outcome for s in senders])
        self.assertEqual(failures, [])
        messages = self.wait_messages(len(senders) + NEWCOMER_COUNT)
        bodies = {head["sender"]: body for head, body in messages}
        self.assertEqual(len(messages), len(bodies))
        for s in senders:
            self.assertEqual(bodies[b"<sender%d@x>" % s.n], s.body())
        for n in range(NEWCOMER_COUNT):
            self.assertEqual(bodies[b"<new%d@x>" % n], message_text(n))
        self.assert_temp_empty()
        self.assert_clean_exit(d, d.terminate())

    def test_with_every_connection_in_a_message_a_new_peer_hears_421(self):
        # Connections that each hold a message open take every descriptor: none of them is cut,
        # and a new peer, whatever its address, is told to come back later and closed.
        files = harness.OPTIONS.files
        d = self.daemon(max_files=files)
        held = []
        try:
            for n in range(files):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=IO_DEADLINE,
                                             source_address=(ATTACKER, 0))
                replies = ReplyReader(s)
                greeting = replies.next(time.monotonic() + IO_DEADLINE)
                if greeting.startswith(b"421"):
                    s.close()
                    break
                held.append((s, replies))
                s.sendall(b"HELO a\r\nMAIL FROM:<held%d@x>\r\nRCPT TO:<r@y>\r\nDATA\r\n"
                          b"Subject: held %d\r\n\r\nfirst half\r\n" % (n, n))
                codes = [replies.next(time.monotonic() + IO_DEADLINE)[:3] for _ in range(4)]
                self.assertEqual(codes, [b"250", b"250", b"250", b"354"], n)
            else:
                self.fail("%d connections in DATA and still room" % files)
            self.assertGreater(len(held), 0)

            for label, address in (("the attacker's", ATTACKER), ("another", NEWCOMERS)):
                with self.subTest(label), socket.create_connection(
                        ("127.0.0.1", self.port), timeout=IO_DEADLINE,
                        source_address=(address, 0)) as s:
                    reply = read_reply(s, time.monotonic() + IO_DEADLINE)
                    self.assertRegex(reply, rb"^421 .* Too many connections, try again later\."
                                            rb"\r\n$")
                    self.assertEqual(s.recv(100), b"")  # closed after it
            d.wait_output("turned away: every connection is in use", count=3)

            for s, replies in held:
                s.sendall(b"second half\r\n.\r\n")
            for s, replies in held:
                self.assertEqual(replies.next(time.monotonic() + IO_DEADLINE)[:3], b"250")
        finally:
            for s, _ in held:
                s.close()
        messages = self.wait_messages(len(held))
        self.assertEqual(len(messages), len(held))
        for head, body in messages:
            n = int(head["sender"][5:-3])
            self.assertEqual(body, b"Subject: held %d\r\n\r\nfirst half\r\nsecond half\r\n" % n)
        self.assert_clean_exit(d, d.terminate())  # its console is whole once it has ended
        self.assertNotIn("closed to make room", d.output())


if __name__ == "__main__":
    options = argparse.ArgumentParser()
    options.add_argument("--files", type=int, default=FILES, help="the daemon's descriptors")
    options.add_argument("--attackers", type=int, default=ATTACKERS,
                         help="connections the attacker tries to hold")
    harness.main(options)
