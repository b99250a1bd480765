"""harness.py - what the whole-daemon tests share: the daemon in a temporary root on a claimed
loopback port, SMTP reply readers, a program on a terminal under tmux, and the waiting reads of
their output; imported by daemon_test.py, readers_test.py and the web tests.

What a running program writes (its console file, the mailbox, a screen) is read only through a
wait_* call with a deadline: it gets there when the program's threads get to it, which on a busy
machine may be long after the event that prompted it. Every process started here is ended by a
cleanup registered right after it starts, so a failing test or set-up leaves nothing behind.
"""

import argparse
import ctypes
import fcntl
import itertools
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BINARY = None   # the program under test (--binary)
TRACE = False   # it is the trace build (--trace)
OPTIONS = None  # every parsed option, for a script's own ones

START_DEADLINE = 15.0   # seconds for the daemon to answer its first greeting
STOP_DEADLINE = 15.0    # seconds for the daemon to end after SIGTERM
IO_DEADLINE = 30.0      # seconds for one client conversation, or for output to show

POLL = 0.05  # seconds between two looks of a waiting read


def wait_for(probe, what, deadline=IO_DEADLINE, seen=None):
    """probe()'s first true value, asked every POLL seconds; once deadline seconds have passed
    without one, an AssertionError naming what was awaited and, from seen(), what there was."""
    end = time.monotonic() + deadline
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError("no %s within %.0f s%s" %
                                 (what, deadline, "; seen:\n%s" % seen() if seen else ""))
        time.sleep(POLL)


def occurrences(text, pattern):
    """How often pattern (a string, or a compiled expression) occurs in text."""
    if isinstance(pattern, re.Pattern):
        return len(pattern.findall(text))
    return text.count(pattern)


# One delivered message: the empty line, the separator line and the three trace headers.
MESSAGE_HEAD = re.compile(
    rb"\r\nFrom (?P<sender>[^\r\n]*?) (?P<date>\w{3}, \d\d \w{3} \d\d \d\d:\d\d:\d\d ?[^\r\n]*)\r\n"
    rb"X-Envelope-To: (?P<rcpt>[^\r\n]*)\r\n"
    rb"Return-Path: (?P<path>[^\r\n]*)\r\n"
    rb"Received: from (?P<peer>[^\r\n]*) \[(?P<addr>[0-9.]+)\] by (?P<host>[^\r\n]*) "
    rb"\((?P<comment>[^)\r\n]*)\)\r\n")


def parse_mailbox(data):
    """The messages of a mailbox as (header match, body bytes), in order of delivery."""
    heads = list(MESSAGE_HEAD.finditer(data))
    if data and (not heads or heads[0].start() != 0):
        raise AssertionError("mailbox does not begin with a message: %r" % data[:80])
    messages = []
    for i, head in enumerate(heads):
        end = heads[i + 1].start() if i + 1 < len(heads) else len(data)
        messages.append((head, data[head.end():end]))
    return messages


PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "tarnwick-test-ports")


def listen_port_range():
    """Ports below the kernel's ephemeral range: no client connection of a parallel test is
    given one of them as its source port, which would keep the daemon from binding it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first = 32768
    return (10000, first) if first > 12000 else (first // 2, first)


def free_port():
    """A loopback port free now and handed to no other test process for the next hour.

    The kernel may give the same free port to two test processes running side by side; the
    second daemon would then fail to bind while its start-up check is greeted by the first."""
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    low, high = listen_port_range()
    for _ in range(200):
        port = random.randrange(low, high)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        claim = os.path.join(PORT_CLAIMS, str(port))
        try:
            if time.time() - os.stat(claim).st_mtime > 3600:
                os.unlink(claim)
        except OSError:
            pass
        try:
            os.close(os.open(claim, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
            return port
        except FileExistsError:
            continue
    raise AssertionError("no unclaimed loopback port")


def client_socket(source):
    """A TCP socket that will connect from the loopback address source.

    Its port is chosen at connect, not at bind: a bind to port 0 must find a port no other
    socket on that address holds, and fails with EADDRINUSE once parallel tests' connections
    in TIME_WAIT fill the range."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
    s.bind((source, 0))
    return s


class ReplyReader:
    """SMTP replies from a raw socket, one at a time, keeping what arrived beyond them."""

    def __init__(self, sock):
        self.sock, self.buf = sock, b""

    def next(self, deadline):
        """The next whole reply; deadline is a time.monotonic() value."""
        while True:
            start = 0
            while True:
                end = self.buf.find(b"\r\n", start)
                if end < 0:
                    break
                if self.buf[start + 3:start + 4] == b" ":
                    reply, self.buf = self.buf[:end + 2], self.buf[end + 2:]
                    return reply
                start = end + 2
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no complete reply: %r" % self.buf)
            self.sock.settimeout(left)
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("connection closed; got %r" % self.buf)
            self.buf += chunk


def read_reply(sock, deadline):
    """One SMTP reply from a raw socket that has nothing else to say yet."""
    return ReplyReader(sock).next(deadline)


def raw_conversation(port, data, deadline=IO_DEADLINE):
    """Greets, sends data in one write, and returns the greeting and every reply byte up to the
    daemon's close (data should end with QUIT)."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        end = time.monotonic() + deadline
        greeting = read_reply(s, end)
        s.sendall(data)
        received = b""
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("the daemon never closed; got %r" % received[-300:])
            s.settimeout(left)
            chunk = s.recv(65536)
            if not chunk:
                return greeting, received
            received += chunk


def reply_codes(replies):
    """The codes of the final lines of a reply stream, in order."""
    return [line[:3] for line in replies.split(b"\r\n") if line[3:4] == b" "]


def envelope(sender, rcpt, body):
    """A raw conversation that sends one message (body already stuffed) and quits."""
    return (b"HELO raw\r\nMAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n%s.\r\nQUIT\r\n"
            % (sender, rcpt, body))


def stuffed(text):
    """The message as a raw client sends it: a period that begins a line is doubled."""
    return re.sub(rb"(?m)^\.", b"..", text)


def message_text(n, extra=b""):
    return (b"Subject: test message %d\r\n"
            b"Message-Id: <%d@tarnwick.test>\r\n"
            b"\r\n"
            b"Number: %d\r\n"
            b".a line that begins with a period\r\n"
            b"last line\r\n" % (n, n, n)) + extra


def wait_acknowledged(sock, deadline=IO_DEADLINE):
    """Waits until the daemon's side has acknowledged every byte sent on sock: they are then in
    its socket, where its loop sees them."""
    def unsent():
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
    wait_for(lambda: unsent() == 0, "acknowledgement of what was sent", deadline,
             lambda: "%d bytes unacknowledged" % unsent())


class DrivenClock:
    """The clock of a daemon started with env() (TARNWICK_TEST_CLOCK): it stands still until
    advance() moves it on."""

    def __init__(self, root):
        self.path = os.path.join(root, "clock.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("")  # an unnamed address of its own, where the answers come

    def env(self):
        return {"TARNWICK_TEST_CLOCK": self.path}

    def advance(self, ms, *peers, deadline=IO_DEADLINE):
        """Moves the clock on by ms once the daemon has handled what each of peers (sockets)
        sent; returns when the timers that came due have run."""
        for peer in peers:
            wait_acknowledged(peer, deadline)
        self.sock.sendto(b"%d" % ms, self.path)
        self.sock.settimeout(deadline)
        answer = self.sock.recv(16)
        if answer != b"ok\n":
            raise AssertionError("the clock answered %r" % answer)

    def close(self):
        self.sock.close()


def die_with_parent():
    """In a child before exec: killed when the test process dies, as when CTest's time-out
    kills it, so that no daemon outlives its test whatever ends it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def kill_group(proc):
    """Kills the process group that proc leads (it was started in a session of its own), so
    that its children go with it, and reaps proc."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


class Daemon:
    """One copy of the binary on its own root and port. Its console (stdout) and stderr go to
    files, read while it runs only through wait_output; stop() kills what is left of it."""

    def __init__(self, root, port, binary=None, max_files=None, stdout_pipe=False, env=None,
                 file_size=None, args=(), host="127.0.0.1"):
        self.root, self.port = root, port
        self.args, self.host = list(args), host  # more options; the address it is reached on
        # Without --web the web display stays off, so that no box ever waits for a browser and
        # no two tests share its port.
        if not any(a.startswith(("--web", "--no-web")) for a in self.args):
            self.args.append("--no-web")
        self.binary = binary or BINARY
        self.max_files = max_files
        self.file_size = file_size  # bytes, as ulimit -f sets it
        self.stdout_pipe = stdout_pipe  # a pipe that nobody reads, in place of the file
        self.env = dict(os.environ, TARNWICK_TEMP=short_temp(root), **(env or {}))
        self.proc = None
        self.out_path = self.err_path = None

    def start(self, wait=True):
        n = len([f for f in os.listdir(self.root) if f.startswith("daemon-out")])
        self.out_path = os.path.join(self.root, "daemon-out%d.txt" % n)
        self.err_path = os.path.join(self.root, "daemon-err%d.txt" % n)
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(
                [self.binary, "--root", self.root, "--port", str(self.port)] + self.args,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE if self.stdout_pipe else out,
                stderr=err, preexec_fn=self.limit, env=self.env, start_new_session=True)
        if wait:
            self.wait_ready()
        return self

    def limit(self):
        import resource
        die_with_parent()
        if self.max_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.max_files, self.max_files))
        if self.file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.file_size, self.file_size))

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_ready(self):
        """Waits for a greeting from the listener, which comes once start-up is done."""
        def greeted():
            if self.proc.poll() is not None:
                raise AssertionError("daemon ended at start-up (%d): %s" %
                                     (self.proc.returncode, self.seen()))
            try:
                with socket.create_connection((self.host, self.port), timeout=2) as s:
                    greeting = read_reply(s, time.monotonic() + 5)
                    s.sendall(b"QUIT\r\n")
                    return greeting.startswith(b"220 ") and greeting
            except (OSError, TimeoutError, ConnectionError):
                return None
        return wait_for(greeted, "greeting", START_DEADLINE, self.seen)

    def wait_exit(self, timeout=STOP_DEADLINE):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("daemon did not end within %.0f s" % timeout)

    def terminate(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit()

    def stop(self):
        if self.proc is not None:
            kill_group(self.proc)
            if self.proc.stdout is not None:
                self.proc.stdout.close()

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def seen(self):
        """What the console and stderr hold now, for a failure's message only."""
        return (self.read(self.out_path) + self.read(self.err_path)).decode("latin-1")[-3000:]

    def ended(self):
        if self.running():
            raise AssertionError("the daemon still runs: its output is read through wait_output")

    # Once the daemon has ended, its files are whole and may be read as they are.
    def stdout(self):
        self.ended()
        return self.read(self.out_path)

    def stderr(self):
        self.ended()
        return self.read(self.err_path)

    def output(self):
        return (self.stdout() + self.stderr()).decode("latin-1")

    def wait_output(self, pattern, count=1, deadline=IO_DEADLINE, console_only=False):
        """Waits until pattern (a string or a compiled expression) shows count times in the
        console and stderr (or the console alone), and returns all of it as it then was."""
        def shown():
            text = self.read(self.out_path)
            if not console_only:
                text += self.read(self.err_path)
            text = text.decode("latin-1")
            return text if occurrences(text, pattern) >= count else None
        return wait_for(shown, "%r %d times in the output" % (pattern, count), deadline, self.seen)

    def wait_settled(self, deadline, quiet=1.0):
        """Waits until the console file has not grown for quiet seconds (deadline: a
        time.monotonic() value). A check that nothing more happens can only be this weak:
        a stalled daemon passes it early, which weakens the check but never fails it."""
        size, since = -1, time.monotonic()
        while time.monotonic() < deadline and time.monotonic() - since < quiet:
            now = os.path.getsize(self.out_path)
            if now != size:
                size, since = now, time.monotonic()
            time.sleep(POLL)


def short_temp(root):
    """Where a daemon of this root makes its short-lived temporary files: a memory-backed
    directory where the machine has one, as the daemon itself would choose, but one the test
    knows and removes. C:\\TEMP stands for it and the root's TEMP together."""
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else root
    return os.path.join(base, os.path.basename(root) + "-temp")


class DaemonCase(unittest.TestCase):
    """A fresh root and port for each test; every daemon it starts is killed when it ends."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarnwick-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(shutil.rmtree, short_temp(self.root), ignore_errors=True)
        self.port = free_port()

    def daemon(self, wait=True, port=None, max_files=None, stdout_pipe=False, env=None,
               file_size=None, args=(), host="127.0.0.1"):
        d = Daemon(self.root, port or self.port, max_files=max_files, stdout_pipe=stdout_pipe,
                   env=env, file_size=file_size, args=args, host=host)
        d.start(wait=False)
        self.addCleanup(self.end_daemon, d)
        if wait:
            d.wait_ready()
        return d

    def driven_clock(self):
        """A clock for a daemon started with env=clock.env(); closed when the test ends."""
        clock = DrivenClock(self.root)
        self.addCleanup(clock.close)
        return clock

    def end_daemon(self, d):
        d.stop()
        if d.proc.returncode < 0 and d.proc.returncode != -signal.SIGKILL:  # a crash
            print("daemon output:", d.output()[-3000:], file=sys.stderr)

    def terminal(self, command, env=None):
        """command on a terminal of its own, ended with the test."""
        t = Terminal()
        self.addCleanup(t.close)
        return t.start(command, env)

    def write_profile(self, text):
        os.makedirs(os.path.join(self.root, "WINDOWS"), exist_ok=True)
        with open(os.path.join(self.root, "WINDOWS", "tarnwick.ini"), "w") as f:
            f.write(text)

    def mailbox_path(self, path=None):
        return path or os.path.join(self.root, "mail.txt")

    def wait_mailbox(self, predicate, what="mailbox", path=None, deadline=IO_DEADLINE):
        """Waits until predicate(the mailbox's bytes) is true (a missing file reads as empty)
        and returns those bytes."""
        path = self.mailbox_path(path)
        last = [b""]

        def holds():
            try:
                with open(path, "rb") as f:
                    last[0] = f.read()
            except FileNotFoundError:
                last[0] = b""
            return predicate(last[0]) and [last[0]]
        return wait_for(holds, what, deadline, lambda: repr(last[0][-2000:]))[0]

    def wait_messages(self, count, path=None, deadline=IO_DEADLINE):
        """The messages of the mailbox once it holds at least count."""
        data = self.wait_mailbox(lambda data: len(parse_mailbox(data)) >= count,
                                 "%d messages in the mailbox" % count, path, deadline)
        return parse_mailbox(data)

    def assert_temp_empty(self, deadline=IO_DEADLINE):
        """A dropped peer gets no reply that would tell when its spool file is gone: the
        message shows in the mailbox a moment before, so TEMP is watched until it empties."""
        wait_for(lambda: not self.temp_files(), "empty TEMP", deadline,
                 lambda: " ".join(self.temp_files()))

    def temp_files(self):
        """What C:\\TEMP holds: the root's TEMP and the short-lived files' directory."""
        names = []
        for d in (os.path.join(self.root, "TEMP"), short_temp(self.root)):
            names += os.listdir(d) if os.path.isdir(d) else []
        return sorted(names)

    def assert_clean_exit(self, d, code, status=0):
        self.assertEqual(code, status, d.output()[-3000:])
        for bad in ("AddressSanitizer", "runtime error", "LeakSanitizer"):
            self.assertNotIn(bad, d.output())

    def assert_one_message(self, body, sender, rcpt, comment=b"1.61/PELLANDRIX"):
        (head, stored), = self.wait_messages(1)
        self.assertEqual(stored, body)
        self.assertEqual(head["sender"], sender)
        self.assertEqual(head["path"], sender)
        self.assertEqual(head["rcpt"], rcpt)
        self.assertEqual(head["addr"], b"127.0.0.1")
        self.assertEqual(head["comment"], comment)


class Terminal:
    """A program on the pseudo-terminal of a tmux server of its own, driven by keys; its
    screen is read only through wait_screen."""

    servers = itertools.count()

    def __init__(self):
        self.tmux = ["tmux", "-L", "tarnwick-%d-%d" % (os.getpid(), next(self.servers)),
                     "-f", "/dev/null"]

    def start(self, command, env=None, width=160, height=40):
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(width), "-y", str(height),
                                    command],
                       check=True, timeout=IO_DEADLINE, env=dict(os.environ, **(env or {})))
        return self

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True,
                              text=True, timeout=IO_DEADLINE).stdout

    def keys(self, *keys, literal=False):
        """Types keys: tmux key names (Enter, Escape, C-g), or with literal the text as it is."""
        # A lone ";" would end tmux's command; escaped, it is the key.
        keys = ["\\;" if k == ";" else k for k in keys]
        subprocess.run(self.tmux + ["send-keys"] + (["-l"] if literal else []) + keys,
                       check=True, timeout=IO_DEADLINE)

    def wait_screen(self, pattern, deadline=IO_DEADLINE):
        """The screen once pattern (a string or a compiled expression) shows on it."""
        def shown():
            screen = self.screen()
            return screen if occurrences(screen, pattern) else None
        return wait_for(shown, "%r on the screen" % pattern, deadline, self.screen)

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True, timeout=IO_DEADLINE)


def main(parser=None):
    """Takes --binary and --trace (and the options a script added to parser), then runs the
    script's tests with the rest of the command line."""
    global BINARY, TRACE, OPTIONS
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--trace", action="store_true")
    OPTIONS, rest = parser.parse_known_args()
    BINARY, TRACE = os.path.abspath(OPTIONS.binary), OPTIONS.trace
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
