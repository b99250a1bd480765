#!/usr/bin/env python3
"""view.py - the mailbox view's costs: a big mailbox (100 000 messages, 1 GiB) indexed on a
fresh start (the first screen of the list while the index is built, then the whole index),
again after a restart, searched once built (the head; the bodies, first parsed, then known),
a 10 MiB message with an attachment opened; and delivery throughput while the index is built
and the view is open and polled, against the same daemon and mailbox with no view, and again
with the view open and polled once its index is whole (what the polling alone costs). The mailbox
is written straight into a temporary root in the LF form and removed at the end; the daemon
serves it on loopback. bench.py runs it as part of `make bench` (run()); alone:

    python3 bench/view.py --binary build/tarnwick [--messages 100000] [--size 10240] [--reps 3]
"""

import argparse
import base64
import csv
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "daemon"))
import harness  # noqa: E402  (the daemon on a root and port of its own)
import load  # noqa: E402
import postfix  # noqa: E402
import servers  # noqa: E402  (servers.CPUS: where bench.py pins the servers)

VIEW_LINE = re.compile(r"tarnwick: the mailbox view is at (http://\S+)")
POLL_S = 0.02        # how often the bench asks whether the index is whole
API_POLL_S = 0.1     # how often the polling test asks the API during the delivery run
REDRAW_GAP_S = 0.3   # the page's least time between two draws of the list (view.js)
DELIVERY = load.Scenario("view", 10, 20000, 1024, False, 5)


def write_mailbox(path, count, size):
    body = ("All work and no play makes a message of some size. " * (size // 52 + 1))[:size]
    with open(path, "w") as f:
        for n in range(count):
            word = "needle%d" % n if n % 100 == 0 else "hay"
            f.write("From bench@example.org Fri Dec 18 17:55:38 2026\n"
                    "Return-Path: <bench@example.org>\nX-Envelope-To: <r%d@example.net>\n"
                    "From: Bench <bench@example.org>\nSubject: message %d\n\n%s %s\n\n"
                    % (n % 50, n, body, word))
        attachment = base64.encodebytes(os.urandom(10 << 20)).decode()
        f.write("From bench@example.org Fri Dec 18 17:55:39 2026\nReturn-Path: <b@example.org>\n"
                "Subject: the big one\nMIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
                "see attached\n--b\nContent-Type: application/octet-stream\n"
                "Content-Disposition: attachment; filename=big.bin\n"
                "Content-Transfer-Encoding: base64\n\n%s--b--\n\n" % attachment)


class View:
    def __init__(self, daemon):
        shown = daemon.wait_output(VIEW_LINE, deadline=harness.START_DEADLINE)
        parts = urllib.parse.urlsplit(VIEW_LINE.search(shown).group(1))
        self.host, self.token = parts.netloc, urllib.parse.parse_qs(parts.query)["token"][0]

    def get(self, path):
        c = http.client.HTTPConnection(self.host, timeout=3600)
        try:
            c.request("GET", "/api/v1/" + path, headers={"Authorization": "Bearer " + self.token})
            r = c.getresponse()
            body = r.read()
        finally:
            c.close()
        if r.status not in (200, 408):
            raise SystemExit("bench: %s answered %d: %r" % (path, r.status, body[:200]))
        return json.loads(body) if r.status == 200 else None

    def timed(self, path):
        start = time.monotonic()
        answer = self.get(path)
        return time.monotonic() - start, answer

    def until_indexed(self, start):
        """Seconds from start until the list is no longer being built."""
        while self.get("messages?limit=1").get("indexing"):  # an earlier build: whole at once
            time.sleep(POLL_S)
        return time.monotonic() - start


def start_daemon(root):
    d = harness.Daemon(root, harness.free_port(), args=["--web", "127.0.0.1:0"]).start()
    if servers.CPUS:  # every thread, and those it starts later
        subprocess.run(["taskset", "-a", "-p", "-c", servers.CPUS, str(d.proc.pid)], check=True,
                       stdout=subprocess.DEVNULL)
    return d


def indexing_rows(root):
    rows = []
    for restart in (False, True):
        d = start_daemon(root)
        try:
            view = View(d)
            start = time.monotonic()
            took, first = view.timed("messages?limit=100")
            after = " after a restart" if restart else ""
            rows.append(("first screen of the list%s" % after, took, 0.5))
            rows.append(("whole index%s" % after, view.until_indexed(start), None))
            if not restart:
                listed = view.get("messages?limit=1")["total"]
                rows.append(("search (head), index whole", view.timed("messages?search=r7@")[0],
                             0.1))
                rows.append(("search (bodies parsed)", view.timed("messages?q=needle")[0], None))
                rows.append(("search (bodies known)", view.timed("messages?q=needle")[0], None))
                big = view.get("messages?subject=the+big+one")["messages"][0]["id"]
                rows.append(("open the 10 MiB message", view.timed("messages/" + big)[0], 0.3))
        finally:
            d.stop()
    return rows, listed


class Watchers:
    """The view's page as it follows the list (a long poll for changes, then the first block
    again) and a test polling the API for a message, on threads until stopped."""

    def __init__(self, view):
        self.view, self.done = view, threading.Event()
        self.threads = [threading.Thread(target=f) for f in (self.page, self.test)]
        for t in self.threads:
            t.start()

    def page(self):
        generation = self.view.get("messages?limit=100")["generation"]
        while not self.done.is_set():
            generation = self.view.get("changes?after=%d&timeout=1" % generation)["generation"]
            self.view.get("messages?limit=100")
            self.done.wait(REDRAW_GAP_S)

    def test(self):
        while not self.done.is_set():
            self.view.get("messages?limit=10&subject=reset")
            self.view.get("wait?subject=never&timeout=1")
            self.done.wait(API_POLL_S)

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join()


def delivery_rate(tools, root, size, viewed, whole=False):
    """Messages a second smtp-source delivers into the big mailbox; viewed: while the view is
    opened (its index being built) and polled; whole: only once its index is whole."""
    os.truncate(os.path.join(root, "mail.txt"), size)
    d = start_daemon(root)
    watchers = None
    try:
        view = View(d)
        if whole:
            view.until_indexed(time.monotonic())
        if viewed:
            watchers = Watchers(view)
        start = time.monotonic()
        procs = [subprocess.Popen(cmd, env=tools.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL)
                 for cmd in load.commands(tools, DELIVERY, d.port)]
        if any(p.wait() != 0 for p in procs):
            raise SystemExit("bench: smtp-source failed against the viewed daemon")
        took = time.monotonic() - start
        indexing = viewed and view.get("messages?limit=1")["indexing"]
    finally:
        if watchers:
            watchers.stop()
        d.stop()
    return DELIVERY.messages / took, indexing


def delivery_rows(tools, root, size, reps):
    ways = {"none": (False, False), "viewed": (True, False), "whole": (True, True)}
    rates = {way: [] for way in ways}
    still = 0
    for _ in range(reps):  # interleaved, so that the machine's load touches all alike
        for way, (viewed, whole) in ways.items():
            rate, indexing = delivery_rate(tools, root, size, viewed, whole)
            rates[way].append(rate)
            still += bool(indexing) and not whole
    med = {k: sorted(v)[len(v) // 2] for k, v in rates.items()}
    return [("delivery, no view (msgs/s)", med["none"], None),
            ("delivery, view open and polled (msgs/s)", med["viewed"], None),
            ("  ratio (target at least 0.95)", med["viewed"] / med["none"], None),
            ("delivery, polled once indexed (msgs/s)", med["whole"], None),
            ("  ratio to no view", med["whole"] / med["none"], None)], still


def run(binary, tools, messages=100000, body=10240, reps=3):
    """The rows (label, value, target or None) and a line about the mailbox."""
    harness.BINARY = os.path.abspath(binary)
    root = tempfile.mkdtemp(prefix="tarnwick-view-bench-")
    try:
        os.makedirs(os.path.join(root, "WINDOWS"))
        with open(os.path.join(root, "WINDOWS", "tarnwick.ini"), "w") as f:
            f.write("[Pellandrix]\nFormat=mbox\n")
        box = os.path.join(root, "mail.txt")
        write_mailbox(box, messages, body)
        size = os.path.getsize(box)
        rows, listed = indexing_rows(root)
        still = 0
        if tools:
            more, still = delivery_rows(tools, root, size, reps)
            rows += more
    finally:
        shutil.rmtree(root, ignore_errors=True)
    about = ("mailbox view: %d messages, %.0f MiB, %d listed; delivery: %d messages of %d bytes, "
             "%d at once, medians of %d interleaved runs (%d of the viewed ones ended while the "
             "index was still being built)"
             % (messages + 1, size / 2**20, listed, DELIVERY.messages, DELIVERY.size,
                DELIVERY.sessions, reps, still))
    return rows, about


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["row", "value", "target"])
        w.writerows(rows)


def table(rows, about):
    lines = [about]
    for label, value, target in rows:
        unit = "" if "msgs/s" in label or "ratio" in label else " s"
        lines.append("%-42s %10.3f%s%s" % (label, value, unit,
                                           "  (target %.1f s)" % target if target else ""))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--messages", type=int, default=100000)
    p.add_argument("--size", type=int, default=10240, help="bytes of each message's body")
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--no-delivery", action="store_true", help="leave out the delivery rows")
    p.add_argument("--cache", default=None, help="where postfix is unpacked")
    args = p.parse_args()
    tools = None if args.no_delivery else postfix.tools(args.cache)
    print(table(*run(args.binary, tools, args.messages, args.size, args.reps)))


if __name__ == "__main__":
    main()
