"""servers.py - the three servers under test, each started fresh in a directory of its own on a
free loopback port: tarnwick (default profile, console output to a file), smtp-sink (stores
nothing, counts) and smtp-sink -D (appends every message to one file). bench.py and idle.py
start them, read their CPU time and memory from /proc, and count what reached each store.
"""

import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import page

START_DEADLINE = 15.0
STOP_DEADLINE = 15.0
TICKS = os.sysconf("SC_CLK_TCK")
WORK_DIR = None  # where the servers' directories go; None: the system's temporary directory
CPUS = None      # the CPUs the servers run on (taskset -c LIST); None: wherever the system puts them


def free_port():
    """A free loopback port below the kernel's ephemeral range, where none of the load's own
    connections can hold it (tarnwick binds without SO_REUSEADDR)."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for _ in range(200):
        port = random.randrange(max(1024, low // 2), low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise SystemExit("bench: no free loopback port")


def count_in_file(path, marker):
    """Lines of the file that begin with marker, read in pieces that overlap by its length."""
    needle = b"\n" + marker
    count, tail = 0, b"\n"
    try:
        with open(path, "rb") as f:
            while True:
                chunk = f.read(1 << 22)
                if not chunk:
                    return count
                data = tail + chunk
                count += data.count(needle)
                tail = data[-len(needle) + 1:]
    except FileNotFoundError:
        return 0


class Server:
    name = ""

    def __init__(self, tools):
        self.tools = tools
        self.dir = None
        self.proc = None
        self.port = None

    def command(self):
        raise NotImplementedError

    def arrivals(self):
        raise NotImplementedError

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-bench-", dir=WORK_DIR)
        self.port = free_port()
        self.log = open(os.path.join(self.dir, "console.log"), "wb")
        pin = ["taskset", "-c", CPUS] if CPUS else []
        self.proc = subprocess.Popen(pin + self.command(), cwd=self.dir, env=self.tools.env,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self._wait_ready()
        return self

    def _wait_ready(self):
        try:
            self._greeted()
        except SystemExit as failed:
            self.log.flush()
            with open(self.log.name, "rb") as f:
                tail = f.read()[-400:].decode(errors="replace")
            self.stop()  # a server that never greeted must not outlive the benchmark
            raise SystemExit("%s; its output ended:\n%s" % (failed, tail)) from None

    def _greeted(self):
        deadline = time.monotonic() + START_DEADLINE
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("bench: %s ended at start-up (%d)"
                                 % (self.name, self.proc.returncode))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    s.settimeout(2)
                    if s.recv(512).startswith(b"220"):
                        s.sendall(b"QUIT\r\n")
                        s.recv(512)
                        return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("bench: %s never greeted" % self.name)

    def cpu_seconds(self):
        """User and system time of every thread so far."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def _status_kib(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
        return 0

    def peak_rss_kib(self):
        return self._status_kib("VmHWM:")

    def rss_kib(self):
        return self._status_kib("VmRSS:")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Tarnwick(Server):
    name = "tarnwick"

    def __init__(self, tools, binary, name="tarnwick", pages=0):
        super().__init__(tools)
        self.binary = os.path.abspath(binary)
        self.name = name
        self.pages = pages
        self.followers = None

    def start(self):
        super().start()
        if self.pages:
            try:
                self.followers = page.Pages(self, self.pages)
            except SystemExit:
                self.stop()
                raise
        return self

    def stop(self):
        if self.followers:
            self.followers.stop()
            self.followers = None
        super().stop()

    def command(self):
        # The status page, where the build has one, goes on a free port: a copy of tarnwick
        # already serving the default one must not stop this one from starting.
        web = ["--web", "127.0.0.1:0"] if self._has_option("--web") else []
        return [self.binary, "--root", self.dir, "--port", str(self.port), *web]

    def _has_option(self, name):
        out = subprocess.run([self.binary, "--help"], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=10)
        return name.encode() in out.stdout + out.stderr

    def arrivals(self):
        return count_in_file(os.path.join(self.dir, "mail.txt"), b"From ")


def _as_user():
    # smtp-sink refuses to run as root without somebody to become.
    return ["-u", "root"] if os.geteuid() == 0 else []


class Sink(Server):
    """Counts on stdout (-c): 'sess=N quit=N mesg=N', rewritten after every event."""
    name = "smtp-sink"

    def command(self):
        return [self.tools.sink, "-c", *_as_user(), "127.0.0.1:%d" % self.port, "4096"]

    def arrivals(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            text = f.read()
        counts = [p for p in text.replace(b"\r", b" ").split() if p.startswith(b"mesg=")]
        return int(counts[-1][5:]) if counts else 0


class SinkDump(Server):
    name = "smtp-sink -D"

    def command(self):
        return [self.tools.sink, "-D", os.path.join(self.dir, "dump"), *_as_user(),
                "127.0.0.1:%d" % self.port, "4096"]

    def arrivals(self):
        return count_in_file(os.path.join(self.dir, "dump"), b"X-Client-Addr: ")
