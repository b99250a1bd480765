#!/usr/bin/env python3
"""bench.py - `make bench`: tarnwick side by side with smtp-sink and smtp-sink -D under the
same smtp-source load, on loopback. Every scenario runs against each server back to back,
repetition after repetition, and the table shows medians, so that a load that comes and goes
on the machine touches all three alike. Rows go to bench/results/ as CSV, with a bar chart.

    bench.py --binary build/tarnwick [--quick] [--reps 3] [--only "10 at once"] [--perf DIR]
             [--against OLD/tarnwick] [--durable] [--server-cpus 2] [--client-cpus 4-11]

--durable runs only the rows of durable mode (durable.py). The STARTTLS rows (tls.py) run our
own load generator over STARTTLS and in the clear beside smtp-source. The mailbox view's rows
(view.py) follow the scenarios unless --only leaves them out (--only view: those alone). The
page scenario runs tarnwick alone, with no page, one and five headless pages following its
status window (Debian's chromium through the browser tests' playwright-core).
"""

import argparse
import os
import platform
import signal
import subprocess
import sys
import tempfile
import time

import durable
import idle
import load
import page
import postfix
import report
import servers
import tls
import view

HERE = os.path.dirname(os.path.abspath(__file__))


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, Linux %s" % (model, os.cpu_count(), platform.release())


def store_place(path):
    """The directory and the kind of file system it is on, as the mount table says."""
    best, kind = "", "?"
    try:
        with open("/proc/mounts") as f:
            for line in f:
                dev, mnt, fstype = line.split()[:3]
                if (os.path.realpath(path) + "/").startswith(mnt.rstrip("/") + "/") \
                        and len(mnt) > len(best):
                    best, kind = mnt, fstype
    except OSError:
        pass
    return "%s (%s)" % (path, kind)


def load_average():
    return "%.1f %.1f %.1f" % os.getloadavg()


def make_servers(tools, args, scenario):
    if scenario.pages:
        return [lambda n=n, name=name: servers.Tarnwick(tools, args.binary, name, pages=n)
                for n, name in report.PAGE_RUNS]
    made = {report.TARNWICK: lambda: servers.Tarnwick(tools, args.binary),
            report.SINK: lambda: servers.Sink(tools),
            report.DUMP: lambda: servers.SinkDump(tools)}
    chosen = [made[n] for n in report.SERVERS if n in args.servers]
    if args.against:
        chosen.insert(1, lambda: servers.Tarnwick(tools, args.against, report.AGAINST))
    return chosen


def profiled(server, scenario, perf_dir):
    """perf record on tarnwick for the length of one scenario, or None."""
    if not perf_dir or server.name != report.TARNWICK:
        return None
    os.makedirs(perf_dir, exist_ok=True)
    out = os.path.join(perf_dir, scenario.name.replace(" ", "_").replace(",", "") + ".data")
    return subprocess.Popen(["perf", "record", "-q", "-g", "--call-graph", "dwarf,16384",
                             "-o", out, "-p", str(server.proc.pid)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_scenarios(args, tools, chosen):
    rows = []
    for rep in range(args.reps):
        for scenario in chosen:
            for make in make_servers(tools, args, scenario):
                with make() as server:
                    perf = profiled(server, scenario, args.perf)
                    result = load.run(tools, server, scenario)
                    if perf:
                        perf.send_signal(signal.SIGINT)
                        perf.wait()
                rows.append(report.row(scenario, server.name, rep + 1, result))
                print("  run %d  %-18s %-16s %8.1f msgs/s  lost %d"
                      % (rep + 1, scenario.name, server.name, result.msgs_per_s(), result.lost),
                      flush=True)
    return rows


def run_idle(args, tools):
    results = []
    for rep in range(args.reps):
        with servers.Tarnwick(tools, args.binary) as server:
            r = idle.measure(server, args.idle, args.rounds)
        results.append(r)
        print("  run %d  idle: %.1f KiB per connection, NOOP %.0f us alone, %.0f us beside %d"
              % (rep + 1, r.rss_per_conn_kib, r.latency_idle_us, r.latency_busy_us, r.busy),
              flush=True)
    med = lambda f: sorted(getattr(r, f) for r in results)[len(results) // 2]
    return {"connections": args.idle, "busy": results[0].busy,
            "rss_per_conn_kib": med("rss_per_conn_kib"),
            "latency_idle_us": med("latency_idle_us"), "latency_busy_us": med("latency_busy_us")}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--quick", action="store_true", help="a tenth of the messages, one run")
    p.add_argument("--reps", type=int, default=None, help="repetitions (default 3, quick 1)")
    p.add_argument("--clients", type=int, default=5, help="smtp-source processes per scenario")
    p.add_argument("--only", action="append", help="run only this scenario (repeatable)")
    p.add_argument("--servers", default=",".join(report.SERVERS),
                   help="comma-separated, of: " + ", ".join(report.SERVERS))
    p.add_argument("--idle", type=int, default=10000, help="idle connections (0: none)")
    p.add_argument("--rounds", type=int, default=10000, help="NOOP round trips per latency")
    p.add_argument("--cache", default=None, help="where postfix is unpacked")
    p.add_argument("--results", default=os.path.join(HERE, "results"))
    p.add_argument("--perf", default=None, help="perf record tarnwick per scenario into DIR")
    p.add_argument("--tmp", default=None,
                   help="directory for the servers' stores (default: the system's temp dir)")
    p.add_argument("--server-cpus", default=None,
                   help="CPUs the servers run on (taskset -c LIST), apart from the clients'")
    p.add_argument("--client-cpus", default=None,
                   help="CPUs the smtp-source processes run on (taskset -c LIST)")
    p.add_argument("--page-cpus", default=None,
                   help="CPUs the page scenario's browser runs on (taskset -c LIST)")
    p.add_argument("--against", default=None,
                   help="another tarnwick binary (an earlier build) run beside this one")
    p.add_argument("--durable", action="store_true",
                   help="only the durable rows: Sync=1 beside the plain daemon and inline syncs")
    args = p.parse_args()
    args.reps = args.reps or (1 if args.quick else 3)
    args.servers = [s.strip() for s in args.servers.split(",")]
    if args.quick and args.idle == 10000:
        args.idle = 2000

    servers.WORK_DIR = args.tmp
    servers.CPUS, load.CPUS = args.server_cpus, args.client_cpus
    page.CPUS = args.page_cpus
    tools = postfix.tools(args.cache)
    chosen = [s for s in load.scenarios(args.quick, args.clients)
              if not args.only or s.name in args.only]
    header = ("tarnwick benchmark, %s; load average at start %s; medians of %d interleaved "
              "runs; 1 KiB messages unless said; %d smtp-source processes; stores in %s"
              % (machine(), load_average(), args.reps, args.clients,
                 store_place(args.tmp or tempfile.gettempdir())))
    if args.durable:
        return durable.main(args, tools, header)
    print(header, flush=True)
    rows = run_scenarios(args, tools, chosen)
    tls_rows, tls_params = tls.run(args, tools) if tls.wanted(args) else ([], None)
    idle_result = None
    if args.idle > 0 and report.TARNWICK in args.servers and not args.only:
        idle_result = run_idle(args, tools)
    view_rows = None
    if not args.only or "view" in args.only:
        view_rows = view.run(args.binary, tools, 10000 if args.quick else 100000, reps=args.reps)
    header += "; load average at end %s" % load_average()

    meds = report.medians(rows)
    os.makedirs(args.results, exist_ok=True)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    base = os.path.join(args.results, stamp)
    tls_meds = tls.medians(tls_rows)
    report.write_csv(base + ".csv", rows + meds + tls_rows + tls_meds)
    if idle_result:
        report.write_csv(base + "-idle.csv", [idle_result], list(idle_result))
    report.chart(base + ".svg", meds, "tarnwick beside smtp-sink, %s" % stamp)
    report.connections_chart(base + "-connections.svg", meds, load.BY_CONNECTIONS,
                             "messages per second against connections at once, %s" % stamp)
    print()
    print(report.table(meds, idle_result, header))
    print()
    print(report.connections_text(meds, load.BY_CONNECTIONS))
    if tls_rows:
        print()
        print(tls.table(tls_meds, tls_params))
    if view_rows:
        view.write_csv(base + "-view.csv", view_rows[0])
        print("\n" + view.table(*view_rows))
    print("\nrows: %s.csv  charts: %s.svg, %s-connections.svg" % (base, base, base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
