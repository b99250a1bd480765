#!/usr/bin/env python3
"""access_test.py - the web display's page server under the attacks a local user can make without
the token: endless bodies, connections held open from several loopback addresses, idle ones,
clients that close at once; the owner's request is answered throughout. Plain sockets only.

Run by CTest:  access_test.py --binary PATH [unittest args]
"""

import os
import selectors
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "daemon"))
import harness  # noqa: E402  (the daemon, its ports and the waiting reads)
import web_test  # noqa: E402  (the daemon with its web display on a free port)

ATTACK_SECONDS = 12.0  # each attack runs this long: past the time a slow header may take
OWNER_EVERY = 0.5      # seconds between the owner's requests during an attack
ENDLESS_CAP = 64 << 20  # an endless body stops here, so that the test ends if it is read
WAIT = harness.IO_DEADLINE  # seconds for an answer or a state the test waits for


def read_answer(sock, deadline):
    """The status and body of one HTTP answer, or (None, b"") when the connection ended first."""
    data = b""
    while time.monotonic() < deadline:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            length = next((int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                           if line.lower().startswith(b"content-length:")), 0)
            if len(rest) >= length:
                return int(head.split()[1]), rest[:length]
        sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            chunk = b""
        if not chunk:
            return (int(data.split()[1]), b"") if data.startswith(b"HTTP/") else (None, b"")
        data += chunk
    raise AssertionError("no answer in %.0f s: %r" % (WAIT, data[:200]))


def close_waits(port):
    """Sockets of the server on port whose client has closed and the server not yet."""
    found = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "08":
                found += 1
    return found


class Attacker(threading.Thread):
    """Keeps `count` connections of one kind open from `sources` until stopped: each is made
    again when the server ends it. Loops are bounded by the stop flag and the test's end."""

    def __init__(self, server, kind, count, sources, request=b""):
        super().__init__(daemon=True)
        self.server, self.kind, self.count, self.sources = server, kind, count, sources
        self.request = request
        self.stop_flag = threading.Event()
        self.most_sent = 0   # the most body bytes one connection got into the server
        self.ended = 0       # connections the server ended
        self.made = 0
        self.failure = None

    def connect(self):
        source = self.sources[self.made % len(self.sources)]
        self.made += 1
        s = harness.client_socket(source)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        s.settimeout(WAIT)
        s.connect(self.server)
        if self.request:
            s.sendall(self.request)
        s.setblocking(False)
        return s

    def run(self):
        try:
            self.attack()
        except Exception as e:  # reported by the test
            self.failure = e

    def attack(self):
        sel = selectors.DefaultSelector()
        open_ = {}  # socket -> [bytes sent, time of the last header line]
        body = (b"1000\r\n" + b"x" * 4096 + b"\r\n") * 16
        try:
            while not self.stop_flag.is_set():
                while len(open_) < self.count and not self.stop_flag.is_set():
                    if self.kind == "close":
                        self.connect().close()
                        self.ended += 1
                        continue
                    s = self.connect()
                    open_[s] = [0, time.monotonic()]
                    sel.register(s, selectors.EVENT_READ |
                                 (selectors.EVENT_WRITE if self.kind == "body" else 0))
                for key, events in sel.select(timeout=0.2):
                    s, state = key.fileobj, open_[key.fileobj]
                    try:
                        if events & selectors.EVENT_READ and not s.recv(65536):
                            raise ConnectionResetError
                        if events & selectors.EVENT_WRITE:
                            state[0] += s.send(body)
                            self.most_sent = max(self.most_sent, state[0])
                            if state[0] >= ENDLESS_CAP:
                                self.stop_flag.set()
                    except BlockingIOError:
                        pass
                    except OSError:
                        sel.unregister(s)
                        s.close()
                        del open_[s]
                        self.ended += 1
                if self.kind == "held":
                    for s, state in list(open_.items()):
                        if time.monotonic() - state[1] >= 2.0:
                            state[1] = time.monotonic()
                            try:
                                s.send(b"X-Held: %d\r\n" % self.made)
                            except OSError:
                                pass
                if self.kind == "close":
                    time.sleep(0.05)
        finally:
            for s in open_:
                s.close()
            sel.close()

    def stop(self):
        self.stop_flag.set()
        self.join(WAIT)


class AttackTest(web_test.WebCase):
    """No local user without the token keeps the owner off the page or holds up the mail."""

    def setUp(self):
        super().setUp()
        self.start()
        host, port = self.web_host.rsplit(":", 1)
        self.server = (host, int(port))
        self.cookie = "tarnwick_token=" + self.token

    def owner(self):
        """The owner's page request on a fresh connection: its status (waits, no time bound)."""
        with socket.create_connection(self.server, timeout=WAIT) as s:
            s.sendall(("GET / HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                       % (self.web_host, self.cookie)).encode())
            return read_answer(s, time.monotonic() + WAIT)[0]

    def under(self, attackers):
        """Runs the attackers for ATTACK_SECONDS while the owner asks for the page."""
        for a in attackers:
            a.start()
        try:
            end = time.monotonic() + ATTACK_SECONDS
            while time.monotonic() < end:
                self.assertEqual(self.owner(), 200)
                time.sleep(OWNER_EVERY)
            # The server ends attackers by its own deadlines, later on a busy machine: wait
            # for it to have ended one of each kind rather than give it only the attack's time.
            harness.wait_for(lambda: all(a.ended > 0 or a.failure or not a.is_alive()
                                         for a in attackers),
                             "end of an attacker of each kind by the server", WAIT,
                             lambda: ", ".join("%s %d" % (a.kind, a.ended) for a in attackers))
        finally:
            for a in attackers:
                a.stop()
        for a in attackers:
            self.assertIsNone(a.failure)

    def test_the_owner_gets_in_through_every_attack(self):
        foreign = ("POST /api/click?handle=1 HTTP/1.1\r\nHost: evil.example:%d\r\n"
                   % self.server[1]).encode()
        held = ("GET / HTTP/1.1\r\nHost: %s\r\n" % self.web_host).encode()
        cases = [
            ("endless bodies, declared", [
                Attacker(self.server, "body", 15, ["127.0.0.1"],
                         foreign + b"Content-Length: 1000000000000\r\n\r\n"),
                Attacker(self.server, "body", 15, ["127.0.0.1"],
                         foreign + b"Transfer-Encoding: chunked\r\n\r\n")]),
            ("slow headers from two addresses",
             [Attacker(self.server, "held", 32, ["127.0.0.2", "127.0.0.3"], held)]),
            ("idle connections", [Attacker(self.server, "idle", 16, ["127.0.0.1"])]),
            ("a header line and a close", [Attacker(self.server, "close", 8, ["127.0.0.1"], held)]),
            ("all at once", [
                Attacker(self.server, "body", 30, ["127.0.0.1"],
                         foreign + b"Transfer-Encoding: chunked\r\n\r\n"),
                Attacker(self.server, "held", 32, ["127.0.0.2", "127.0.0.3"], held),
                Attacker(self.server, "idle", 16, ["127.0.0.1"]),
                Attacker(self.server, "close", 8, ["127.0.0.1"], held)]),
        ]
        for label, attackers in cases:
            with self.subTest(label):
                self.under(attackers)
                for a in attackers:
                    self.assertLess(a.most_sent, ENDLESS_CAP, "a refused body was read")
                    self.assertGreater(a.ended, 0, "the server let every %s be" % a.kind)
        self.send()
        self.wait_messages(1)

    def wait_no_close_wait(self):
        harness.wait_for(lambda: close_waits(self.server[1]) == 0, "socket left in CLOSE-WAIT",
                         WAIT)

    def test_a_closed_client_frees_its_place_at_once(self):
        """Also one that has shown the token, to which no header deadline applies."""
        partial = ("GET / HTTP/1.1\r\nHost: %s\r\n" % self.web_host).encode()
        for n in range(30):
            with socket.create_connection(self.server, timeout=WAIT) as s:
                if n % 2:
                    s.sendall(("GET / HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                               % (self.web_host, self.cookie)).encode())
                    self.assertEqual(read_answer(s, time.monotonic() + WAIT)[0], 200)
                s.sendall(partial)
        self.wait_no_close_wait()

    def test_bodies_are_refused_at_the_headers_or_the_first_byte_past_the_limit(self):
        post = ("POST /api/cancel?handle=1 HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
                "X-Tarnwick-Token: %s\r\n" % (self.web_host, self.cookie, self.token)).encode()
        chunk = b"1000\r\n" + b"x" * 4096 + b"\r\n"
        cases = [  # label, headers and body sent before the answer is read, status
            ("declared too large, nothing sent", post + b"Content-Length: 4097\r\n\r\n", 413),
            ("chunked past the limit", post + b"Transfer-Encoding: chunked\r\n\r\n" + chunk
             + b"1\r\nx\r\n", 413),
            ("at the limit", post + b"Content-Length: 4096\r\n\r\n" + b"x" * 4096, 404),
            ("chunked at the limit", post + b"Transfer-Encoding: chunked\r\n\r\n" + chunk
             + b"0\r\n\r\n", 404),
            ("no token, nothing of the body sent", b"POST /api/cancel HTTP/1.1\r\nHost: %s\r\n"
             b"Content-Length: 100\r\n\r\n" % self.web_host.encode(), 403),
        ]
        for label, request, status in cases:
            with self.subTest(label), socket.create_connection(self.server, timeout=WAIT) as s:
                s.sendall(request)
                self.assertEqual(read_answer(s, time.monotonic() + WAIT)[0], status)

    def test_stuck_event_streams_are_bounded_oldest_dropped(self):
        cases = [  # label, the address of each stream in order of opening, those dropped
            ("one address", ["127.0.0.1"] * 6, [0, 1]),
            ("several addresses", ["127.0.0.2"] * 3 + ["127.0.0.3"] * 3 + ["127.0.0.4"] * 3,
             [0]),
        ]
        for label, sources, dropped in cases:
            with self.subTest(label):
                streams = []
                try:
                    for source in sources:
                        s = harness.client_socket(source)
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                        s.settimeout(WAIT)
                        s.connect(self.server)
                        s.sendall(("GET /events HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                                   % (self.web_host, self.cookie)).encode())
                        got = b""
                        while b"event: state" not in got:
                            chunk = s.recv(4096)
                            self.assertTrue(chunk, "stream %d ended at once" % len(streams))
                            got += chunk
                        streams.append(s)
                    for n in dropped:
                        self.assertTrue(self.ends(streams[n]), "stream %d kept" % n)
                    self.assertEqual(self.owner(), 200)
                finally:
                    for s in streams:
                        s.close()
                self.wait_no_close_wait()  # the closes are let go before the next case

    @staticmethod
    def ends(sock):
        """True when the server ends the connection within WAIT; what it still sends is read."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            try:
                if not sock.recv(65536):
                    return True
            except socket.timeout:
                continue
            except OSError:
                return True
        return False


if __name__ == "__main__":
    harness.main()
