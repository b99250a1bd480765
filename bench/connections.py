#!/usr/bin/env python3
"""connections.py - benchmark: many concurrent loopback connections, each sending one message
to a daemon started in a temporary root; reports messages per second and the daemon's peak
memory. Run by `make bench`; not part of the tests.

    connections.py --binary build/tarnwick [--connections 2000] [--concurrency 500]
"""

import argparse
import asyncio
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BODY = (b"Subject: benchmark\r\n\r\n" + b"a line of benchmark text, long enough to count\r\n" * 20)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_memory_kib(pid):
    """VmHWM of the process: its resident set at its largest."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def wait_ready(port, proc, deadline):
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit("daemon ended at start-up with %d" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.settimeout(2)
                if s.recv(512).startswith(b"220"):
                    s.sendall(b"QUIT\r\n")
                    return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("daemon never greeted")


async def one(port, n, handshakes):
    async with handshakes:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        greeting = await reader.readline()
    if not greeting.startswith(b"220"):
        raise RuntimeError("unexpected greeting %r" % greeting)

    async def expect(code):
        while True:
            line = await reader.readline()
            if not line:
                raise ConnectionError("closed")
            if line[3:4] == b" ":
                if not line.startswith(code):
                    raise RuntimeError("unexpected reply %r" % line)
                return

    writer.write(b"HELO bench\r\nMAIL FROM:<b%d@bench>\r\nRCPT TO:<r@bench>\r\nDATA\r\n" % n)
    for code in (b"250", b"250", b"250", b"354"):
        await expect(code)
    writer.write(BODY + b".\r\nQUIT\r\n")
    await expect(b"250")
    await expect(b"221")
    writer.close()


async def run(port, total, concurrency, timeout):
    gate = asyncio.Semaphore(concurrency)
    handshakes = asyncio.Semaphore(concurrency)
    failures = 0

    async def limited(n):
        nonlocal failures
        async with gate:
            try:
                await one(port, n, handshakes)
            except (OSError, ConnectionError, RuntimeError):
                failures += 1

    await asyncio.wait_for(asyncio.gather(*(limited(n) for n in range(total))), timeout)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--concurrency", type=int, default=500)
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tarnwick-bench-")
    port = free_port()
    with open(os.path.join(root, "daemon.log"), "wb") as log:
        proc = subprocess.Popen([args.binary, "--root", root, "--port", str(port)],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        wait_ready(port, proc, time.monotonic() + 15)
        start = time.monotonic()
        failures = asyncio.run(run(port, args.connections, args.concurrency, args.timeout))
        elapsed = time.monotonic() - start
        peak = peak_memory_kib(proc.pid)
        delivered = 0
        with open(os.path.join(root, "mail.txt"), "rb") as f:
            delivered = f.read().count(b"\r\nFrom <b")
        print("connections: %d (%d at once), failed: %d, delivered: %d"
              % (args.connections, args.concurrency, failures, delivered))
        print("elapsed: %.2f s, messages per second: %.0f" % (elapsed, delivered / elapsed))
        print("daemon peak memory: %d KiB" % peak)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=15)
        return 0 if failures == 0 and delivered == args.connections else 1
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
