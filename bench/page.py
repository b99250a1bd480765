"""page.py - the pages that follow the status window in the page scenarios: pages.mjs, with a
deadline for them to show the window, ended with the server. bench.py starts them on a
tarnwick server that serves its page.
"""

import os
import re
import selectors
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
URL_LINE = re.compile(rb"tarnwick: the status window is at (http://\S+)")
READY_DEADLINE = 90.0
CPUS = None  # the CPUs the browser runs on (taskset -c LIST); None: anywhere


def url_of(server, deadline=15.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        server.log.flush()
        with open(server.log.name, "rb") as f:
            found = URL_LINE.search(f.read())
        if found:
            return found.group(1).decode()
        time.sleep(0.05)
    raise SystemExit("bench: %s never told its page's address" % server.name)


class Pages:
    """count headless pages on the server's status window, until stop()."""

    def __init__(self, server, count):
        pin = ["taskset", "-c", CPUS] if CPUS else []
        self.proc = subprocess.Popen(pin + ["node", os.path.join(HERE, "pages.mjs"),
                                            url_of(server), str(count)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True)
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            ready = sel.select(READY_DEADLINE) and self.proc.stdout.readline() == b"ready\n"
        if not ready:
            self.stop()
            raise SystemExit("bench: the pages never showed the status window")

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=15)
        except (OSError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.proc.pid, 9)
            except ProcessLookupError:
                pass
            self.proc.wait()
