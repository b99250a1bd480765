"""idle.py - what idle connections cost: thousands of loopback connections held open (each
greeted, each has sent HELO), the daemon's resident memory per connection, and one
conversation's latency with none and with thousands of them open. bench.py calls measure().
"""

import resource
import selectors
import socket
import statistics
import time
from dataclasses import dataclass

OPEN_DEADLINE = 120.0
IO_DEADLINE = 30.0
IN_FLIGHT = 256  # connections being set up at once, well inside the listen backlog


def raise_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Replies:
    """Whole SMTP replies off one blocking socket."""

    def __init__(self, sock):
        self.sock, self.buf = sock, b""

    def next(self):
        while True:
            end = self.buf.find(b"\r\n")
            while end >= 0:
                line, rest = self.buf[:end], self.buf[end + 2:]
                if line[3:4] != b"-":
                    self.buf = rest
                    return line
                self.buf = rest
                end = self.buf.find(b"\r\n")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk


def open_idle(port, count, held):
    """Adds count connections to held, each past its greeting and its HELO's reply."""
    sel = selectors.DefaultSelector()
    deadline = time.monotonic() + OPEN_DEADLINE
    started = done = 0
    state = {}  # socket -> (stage, bytes so far); stage 0: greeting, 1: HELO reply

    def launch():
        nonlocal started
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        state[s] = [0, b""]
        sel.register(s, selectors.EVENT_READ)
        started += 1

    while done < count:
        if time.monotonic() > deadline:
            raise SystemExit("bench: only %d of %d idle connections came up" % (done, count))
        while started < count and started - done < IN_FLIGHT:
            launch()
        for key, _ in sel.select(timeout=1.0):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            if not data:
                raise SystemExit("bench: an idle connection was closed by the server")
            st = state[s]
            st[1] += data
            if not st[1].endswith(b"\r\n"):
                continue
            if st[0] == 0:
                st[0], st[1] = 1, b""
                s.send(b"HELO idle.bench.example\r\n")
            else:
                sel.unregister(s)
                del state[s]
                held.append(s)
                done += 1
    sel.close()


def noop_latency_us(port, rounds):
    """Median NOOP round trip of one conversation."""
    with socket.create_connection(("127.0.0.1", port), timeout=IO_DEADLINE) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        r = Replies(s)
        r.next()
        s.sendall(b"HELO latency.bench.example\r\n")
        r.next()
        times = []
        for _ in range(rounds):
            t = time.perf_counter()
            s.sendall(b"NOOP\r\n")
            r.next()
            times.append(time.perf_counter() - t)
        s.sendall(b"QUIT\r\n")
        r.next()
    return statistics.median(times) * 1e6


def settle(server, quiet=0.2, deadline=10.0):
    """Waits until the daemon has finished with what opening the connections left it (their log
    lines, their names looked up): the latency beside them is of their presence, not of that."""
    end = time.monotonic() + deadline
    was = server.cpu_seconds()
    while time.monotonic() < end:
        time.sleep(quiet)
        now = server.cpu_seconds()
        if now - was < quiet / 100:
            return
        was = now


@dataclass
class IdleResult:
    connections: int
    rss_per_conn_kib: float
    latency_idle_us: float   # with no other connection
    latency_busy_us: float   # with half the connections open and idle
    busy: int


def measure(server, connections, rounds):
    """server: a started Tarnwick. Latency alone, then beside connections // 2 idle ones, then
    alone again once they are closed (the two alone figures bracket the busy one, so that a load
    that comes and goes on the machine does not pass for a cost of the idle connections);
    memory once all are open."""
    raise_file_limit(connections + 256)
    held = []
    try:
        noop_latency_us(server.port, 50)  # warm: first-use allocations are not per connection
        before = noop_latency_us(server.port, rounds)
        rss0 = server.rss_kib()
        half = connections // 2
        open_idle(server.port, half, held)
        settle(server)
        beside = noop_latency_us(server.port, rounds)
        open_idle(server.port, connections - half, held)
        time.sleep(0.5)  # let the daemon log the last of them
        per = (server.rss_kib() - rss0) / connections
    finally:
        for s in held:
            s.close()
    settle(server)
    after = noop_latency_us(server.port, rounds)
    return IdleResult(connections, per, (before + after) / 2, beside, half)
