#!/usr/bin/env python3
"""view.py - the mailbox view's costs: indexing a big mailbox (the first list on a fresh start,
then after a restart), searching it (the head; the bodies, first parsed, then known), and
opening a 10 MiB message with attachments. The mailbox is written straight into a temporary
root in the LF form; the daemon serves it on loopback.

    python3 bench/view.py --binary build/tarnwick [--messages 100000] [--size 10240]
"""

import argparse
import base64
import http.client
import json
import os
import re
import shutil
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "daemon"))
import harness  # noqa: E402  (the daemon on a root and port of its own)

VIEW_LINE = re.compile(r"tarnwick: the mailbox view is at (http://\S+)")
TARGETS = {"first list": 0.5, "search (bodies known)": 0.1, "open 10 MiB": 0.3}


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

    def timed(self, path):
        c = http.client.HTTPConnection(self.host, timeout=3600)
        start = time.monotonic()
        c.request("GET", "/api/v1/" + path, headers={"Authorization": "Bearer " + self.token})
        r = c.getresponse()
        body = r.read()
        took = time.monotonic() - start
        c.close()
        if r.status != 200:
            raise SystemExit("bench: %s answered %d: %r" % (path, r.status, body[:200]))
        return took, json.loads(body)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--messages", type=int, default=100000)
    p.add_argument("--size", type=int, default=10240, help="bytes of each message's body")
    args = p.parse_args()
    harness.BINARY = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="tarnwick-view-bench-")
    rows = []
    try:
        os.makedirs(os.path.join(root, "WINDOWS"))
        with open(os.path.join(root, "WINDOWS", "tarnwick.ini"), "w") as f:
            f.write("[Pellandrix]\nFormat=mbox\n")
        write_mailbox(os.path.join(root, "mail.txt"), args.messages, args.size)
        size = os.path.getsize(os.path.join(root, "mail.txt"))
        for label in ("first list", "first list after a restart"):
            d = harness.Daemon(root, harness.free_port(), args=["--web", "127.0.0.1:0"]).start()
            try:
                view = View(d)
                took, listed = view.timed("messages?limit=100")
                rows.append((label, took))
                if label == "first list":
                    rows.append(("search (head)", view.timed("messages?search=r7@")[0]))
                    rows.append(("search (bodies parsed)", view.timed("messages?q=needle")[0]))
                    rows.append(("search (bodies known)", view.timed("messages?q=needle")[0]))
                    big = view.timed("messages?subject=the+big+one")[1]["messages"][0]["id"]
                    rows.append(("open 10 MiB", view.timed("messages/" + big)[0]))
            finally:
                d.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("mailbox: %d messages, %.1f MiB, %d listed" % (args.messages + 1, size / 2**20,
                                                          listed["total"]))
    for label, took in rows:
        target = TARGETS.get(label)
        print("%-28s %8.3f s%s" % (label, took,
                                    "  (target %.1f s)" % target if target else ""))


if __name__ == "__main__":
    main()
