"""load.py - the load scenarios and their run: each scenario is split over several smtp-source
processes started together (one process tops out near 3 000 short sessions a second), and a
run measures the wall time until the last one ends, the server's CPU time and peak memory, and
what reached its store. bench.py calls run() once per scenario, server and repetition.
"""

import subprocess
import time
from dataclasses import dataclass

MIB = 1 << 20
LOAD_DEADLINE = 600.0
CPUS = None  # the CPUs the smtp-source processes run on (taskset -c LIST); None: anywhere


@dataclass
class Scenario:
    name: str
    sessions: int   # at once, over all processes
    messages: int   # in all
    size: int       # payload bytes of each message
    reuse: bool     # every session sends message after message on one connection (-d)
    processes: int  # smtp-source processes sharing the load
    pages: bool = False  # run on tarnwick alone, with no page, one and five following


def scenarios(quick, clients):
    """quick: a tenth of the messages, for a fast look while working."""
    def n(full):
        return max(full // 10, 20) if quick else full
    return [
        Scenario("10 at once", 10, n(5000), 1024, False, min(clients, 10)),
        Scenario("100 at once", 100, n(5000), 1024, False, min(clients, 100)),
        Scenario("10 conn x 2000", 10, n(20000), 1024, True, min(clients, 10)),
        Scenario("1 MiB, 10 at once", 10, n(200), MIB, False, min(clients, 10)),
        Scenario("1 at a time", 1, n(1000), 1024, False, 1),
        Scenario("1000 at once", 1000, n(10000), 1024, False, min(clients, 1000)),
        Scenario("10 at once, pages", 10, n(10000), 1024, False, min(clients, 10), pages=True),
    ]

# The chart of throughput against connections at once: (sessions, scenario).
BY_CONNECTIONS = [(1, "1 at a time"), (10, "10 at once"), (100, "100 at once"),
                  (1000, "1000 at once")]


def _split(total, parts):
    return [total // parts + (1 if i < total % parts else 0) for i in range(parts)]


def commands(tools, scenario, port):
    out = []
    pin = ["taskset", "-c", CPUS] if CPUS else []
    for sessions, messages in zip(_split(scenario.sessions, scenario.processes),
                                  _split(scenario.messages, scenario.processes)):
        cmd = pin + [tools.source, "-s", str(sessions), "-m", str(messages),
                     "-l", str(scenario.size), "-M", "bench.example",
                     "-f", "sender@bench.example", "-t", "rcpt@bench.example"]
        if scenario.reuse:
            cmd.append("-d")
        out.append(cmd + ["127.0.0.1:%d" % port])
    return out


@dataclass
class Result:
    seconds: float
    arrived: int
    lost: int
    cpu_us_per_msg: float
    peak_rss_kib: int
    failed_clients: int

    def msgs_per_s(self):
        return self.arrived / self.seconds if self.seconds > 0 else 0.0


def run(tools, server, scenario, commands_for=commands):
    """Runs the scenario against a started server (by default with smtp-source; commands_for
    gives another client's command lines); the server is left running."""
    cpu0 = server.cpu_seconds()
    start = time.monotonic()
    procs = [subprocess.Popen(cmd, env=tools.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for cmd in commands_for(tools, scenario, server.port)]
    failed = 0
    for p in procs:
        try:
            _, err = p.communicate(timeout=max(1.0, start + LOAD_DEADLINE - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
        if p.returncode != 0:
            failed += 1
            print("bench: %s against %s: %s" % (scenario.name, server.name,
                                               err.decode(errors="replace").strip()[-300:]))
    seconds = time.monotonic() - start
    cpu = server.cpu_seconds() - cpu0
    arrived = _settled_arrivals(server, scenario.messages)
    return Result(seconds, arrived, max(scenario.messages - arrived, 0),
                  cpu * 1e6 / arrived if arrived else 0.0, server.peak_rss_kib(), failed)


def _settled_arrivals(server, expected):
    # The client has its 250 once the message is stored; a store still writing is given a
    # moment before anything counts as lost.
    deadline = time.monotonic() + 5.0
    while True:
        n = server.arrivals()
        if n >= expected or time.monotonic() >= deadline:
            return n
        time.sleep(0.05)
