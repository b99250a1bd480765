"""durable.py - the durable rows of `make bench` (bench.py --durable): tarnwick with Sync=1 beside
itself without it, and beside the same daemon made to sync each message inline on its loop
(TARNWICK_BENCH_INLINE_SYNC in its environment, a switch for this yardstick only), under the
same smtp-source loads, interleaved repetition after repetition. Shows medians with the spread
of the runs, the ratios the targets name, and writes the rows to bench/results/ as CSV.
"""

import copy
import dataclasses
import os
import statistics
import time

import load
import report
import servers

PLAIN, DURABLE, INLINE = "tarnwick", "tarnwick Sync=1", "Sync=1 inline"
# The targets, at 100 at once: durable mode keeps half the plain daemon's rate, and group
# commit goes at least 5 times a sync per message. Other rows show their ratios unjudged: with
# 10 connections at most 10 messages wait at once, and each waits for the end of the sync that
# runs and then a whole one, so that 10 / 1.5 is the most group commit can give them.
LOADS = "100 at once"
LEAST_TO_PLAIN = 0.5
LEAST_TO_INLINE = 5.0


def scenarios(quick, clients):
    def n(full):
        return max(full // 10, 20) if quick else full
    return [
        load.Scenario("10 at once", 10, n(5000), 1024, False, min(clients, 10)),
        load.Scenario("100 at once", 100, n(5000), 1024, False, min(clients, 100)),
        load.Scenario("10 conn x 2000", 10, n(20000), 1024, True, min(clients, 10)),
    ]


class Durable(servers.Tarnwick):
    """tarnwick with Sync=1 in its profile; inline: each sync on the loop, one per message."""

    def __init__(self, tools, binary, name, inline):
        if inline:
            tools = copy.copy(tools)
            tools.env = dict(tools.env, TARNWICK_BENCH_INLINE_SYNC="1")
        super().__init__(tools, binary, name)

    def command(self):
        os.makedirs(os.path.join(self.dir, "WINDOWS"), exist_ok=True)
        with open(os.path.join(self.dir, "WINDOWS", "tarnwick.ini"), "w") as f:
            f.write("[Pellandrix]\nSync=1\n")
        return super().command()


def makers(tools, binary):
    return [lambda: servers.Tarnwick(tools, binary, PLAIN),
            lambda: Durable(tools, binary, DURABLE, False),
            lambda: Durable(tools, binary, INLINE, True)]


def load_for(server, scenario):
    """The inline syncs go at the disk's pace, one per message: a tenth of the messages tells
    their rate as well, in a tenth of the time."""
    if server != INLINE:
        return scenario
    return dataclasses.replace(scenario, messages=max(scenario.messages // 10, 200))


def _spread(rows, scenario, server):
    rates = [r["msgs_per_s"] for r in rows if r["scenario"] == scenario and r["server"] == server
             and r["rep"] != "median"]
    return min(rates), max(rates)


def table(rows, meds, header):
    find = lambda s, v: next((m for m in meds if m["scenario"] == s and m["server"] == v), None)
    lines = [header, ""]
    head = ("%-16s %-16s %9s %17s %9s %5s %8s %8s"
            % ("scenario", "server", "msgs/s", "runs (min-max)", "CPU us/m", "lost",
               "/plain", "/inline"))
    lines += [head, "-" * len(head)]
    checks = []
    for scenario in dict.fromkeys(m["scenario"] for m in meds):
        plain, inline = find(scenario, PLAIN), find(scenario, INLINE)
        for server in (PLAIN, DURABLE, INLINE):
            m = find(scenario, server)
            low, high = _spread(rows, scenario, server)
            ratios = ""
            if server == DURABLE:
                to_plain = m["msgs_per_s"] / plain["msgs_per_s"]
                to_inline = m["msgs_per_s"] / inline["msgs_per_s"]
                ratios = " %8.2f %8.2f" % (to_plain, to_inline)
                if scenario == LOADS:
                    checks.append((to_plain >= LEAST_TO_PLAIN, "%s: durable %.2fx the plain "
                                   "rate (at least %.1f)" % (scenario, to_plain, LEAST_TO_PLAIN)))
                    checks.append((to_inline >= LEAST_TO_INLINE, "%s: durable %.1fx a sync per "
                                   "message inline (at least %.0f)"
                                   % (scenario, to_inline, LEAST_TO_INLINE)))
                if m["lost"]:
                    checks.append((False, "%s: %d messages lost" % (scenario, m["lost"])))
            lines.append("%-16s %-16s %9.1f %8.0f-%-8.0f %9.0f %5d%s"
                         % (scenario if server == PLAIN else "", server, m["msgs_per_s"], low,
                            high, m["cpu_us_per_msg"], m["lost"], ratios))
    lines += ["", "targets:"] + ["  %-4s %s" % ("ok" if ok else "MISS", what)
                                 for ok, what in checks]
    return "\n".join(lines)


def main(args, tools, header):
    """Runs the durable rows alone; bench.py --durable calls it."""
    chosen = [s for s in scenarios(args.quick, args.clients)
              if not args.only or s.name in args.only]
    print(header, flush=True)
    rows = []
    for rep in range(args.reps):
        for scenario in chosen:
            for make in makers(tools, args.binary):
                with make() as server:
                    run = load_for(server.name, scenario)
                    result = load.run(tools, server, run)
                rows.append(report.row(run, server.name, rep + 1, result))
                print("  run %d  %-16s %-16s %8.1f msgs/s  lost %d"
                      % (rep + 1, scenario.name, server.name, result.msgs_per_s(), result.lost),
                      flush=True)
    meds = report.medians(rows)
    os.makedirs(args.results, exist_ok=True)
    base = os.path.join(args.results, time.strftime("%Y%m%d-%H%M%S") + "-durable")
    report.write_csv(base + ".csv", rows + meds)
    print()
    print(table(rows, meds, header + "; durable rows"))
    print("\nrows: %s.csv" % base)
    return 0
