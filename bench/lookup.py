#!/usr/bin/env python3
"""lookup.py - reverse name look-ups, the layer's resolver threads against c-ares, both on the
layer's one reactor (bench/lookup_bench.cpp). Builds the bench in the plain build, runs each
address set a few times and prints the medians: names /etc/hosts gives (127.0.0.1) and
addresses that go to the name server (127.0.0.2-254).

    python3 bench/lookup.py [--build build] [--runs 5] [--hosts 2000] [--dns 20]
"""

import argparse
import statistics
import subprocess
import sys

FIELDS = ["batch_wall_ms", "batch_cpu_ms", "one_p50_ms", "one_p99_ms"]


def run(binary, set_name, n, serial):
    out = subprocess.run([binary, set_name, str(n), str(serial)], capture_output=True,
                         text=True, check=True, timeout=900).stdout
    rows = {}
    for line in out.splitlines():
        way, _set, lookups, named, *values = line.split(",")
        rows[way] = dict(zip(FIELDS, map(float, values)), named=int(named),
                         lookups=int(lookups))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--hosts", type=int, default=2000, help="look-ups at once, /etc/hosts")
    ap.add_argument("--dns", type=int, default=20, help="look-ups at once, name server")
    args = ap.parse_args()
    subprocess.run(["cmake", "--build", args.build, "--target", "lookup_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    binary = args.build + "/lookup_bench"
    print("%-8s %-6s %6s %6s %14s %13s %11s %11s" % ("way", "set", "n", "named",
          "batch wall ms", "batch cpu ms", "one p50 ms", "one p99 ms"))
    for set_name, n in [("hosts", args.hosts), ("dns", args.dns)]:
        runs = [run(binary, set_name, n, min(n, 200)) for _ in range(args.runs)]
        for way in ["threads", "c-ares"]:
            med = {f: statistics.median(r[way][f] for r in runs) for f in FIELDS}
            print("%-8s %-6s %6d %6d %14.1f %13.1f %11.3f %11.3f" % (
                way, set_name, n, runs[0][way]["named"], med["batch_wall_ms"],
                med["batch_cpu_ms"], med["one_p50_ms"], med["one_p99_ms"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
