"""tls.py - the STARTTLS rows of `make bench`: tarnwick with TLS=1 under the 10-at-once load (a
new connection, so a handshake, per message) and the reused-connection load, each driven by our
own generator (smtp_load, built with the program) over STARTTLS and in the clear, with
smtp-source's run of the same load beside them to show the generator is not what limits the
plain rate. The three runs of a scenario alternate, repetition after repetition. bench.py calls
wanted(), run(), medians() and table().
"""

import copy
import dataclasses
import os
import resource
import statistics
import subprocess

import load
import report
import servers

# The generator offers the groups in OpenSSL's order, X25519 first, as most of the clients
# people point at tarnwick do (swaks, curl, Python, git send-email, Node); GnuTLS's own order,
# which msmtp and mutt keep, puts P-256 first.
OPENSSL_GROUPS = ("NORMAL:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-X448:+GROUP-SECP521R1:"
                  "+GROUP-SECP384R1")
SOURCE, PLAIN, STARTTLS = "smtp-source", "smtp_load", "smtp_load STARTTLS"
TLS_FLAGS = ["--starttls", "--priority", OPENSSL_GROUPS]
CLIENTS = [(SOURCE, None), (PLAIN, []), (STARTTLS, TLS_FLAGS)]  # name, generator flags
# Least rate over STARTTLS to the same generator's in the clear; at 10 at once a handshake per
# message dominates.
TARGETS = {"10 at once, TLS": 0.4, "10 conn x 2000, TLS": 0.8}
# Both clients keep the daemon's loop busy in the clear, so the generator's rate at smtp-source's
# within the noise of the runs says the generator is not what limits it.
LEAST_TO_SOURCE = 0.95
NEGOTIATION_DEADLINE = 30


def scenarios(quick, clients):
    def n(full):
        return max(full // 10, 20) if quick else full
    return [load.Scenario("10 at once, TLS", 10, n(5000), 1024, False, min(clients, 10)),
            load.Scenario("10 conn x 2000, TLS", 10, n(20000), 1024, True, min(clients, 10))]


def wanted(args):
    return report.TARNWICK in args.servers and not args.durable and (
        not args.only or any(s.name in args.only for s in scenarios(False, 1)))


class TlsTarnwick(servers.Tarnwick):
    """tarnwick offering STARTTLS, its certificate made at its first start."""

    def command(self):
        os.makedirs(os.path.join(self.dir, "WINDOWS"), exist_ok=True)
        with open(os.path.join(self.dir, "WINDOWS", "tarnwick.ini"), "w") as f:
            f.write("[Pellandrix]\nTLS=1\n")
        return super().command()


def generator(args):
    path = os.path.join(os.path.dirname(os.path.abspath(args.binary)), "smtp_load")
    if not os.access(path, os.X_OK):
        raise SystemExit("bench: no load generator at %s (it is built with tarnwick)" % path)
    return path


def commands_for(tools, smtp_load, flags):
    """smtp-source's command lines (flags None), or the generator's: it takes smtp-source's
    options, and its threads share one process's load."""
    if flags is None:
        return load.commands
    own = copy.copy(tools)
    own.source = smtp_load

    def commands(_tools, scenario, port):
        one = dataclasses.replace(scenario, processes=1)
        return [cmd[:-1] + flags + threads_for(scenario, flags) + cmd[-1:]
                for cmd in load.commands(own, one, port)]
    return commands


def threads_for(scenario, flags):
    """With a new connection per message each session gets a thread of its own, so that none
    waits behind another's connect or handshake (whose crypto costs the client more than the
    daemon); on reused connections 4 threads, whose sessions' replies often find them awake."""
    return ["--threads", str(4 if scenario.reuse else scenario.sessions)]


def negotiated(tools, binary, smtp_load):
    """What one STARTTLS session of the generator negotiates, as GnuTLS names it."""
    with TlsTarnwick(tools, binary) as server:
        out = subprocess.run([smtp_load, *TLS_FLAGS, "127.0.0.1:%d" % server.port],
                             capture_output=True, text=True, timeout=NEGOTIATION_DEADLINE)
    lines = [l.split(" ", 1)[1].rsplit(" x ", 1)[0] for l in out.stdout.splitlines()
             if l.startswith("negotiated ")]
    return lines[0] if lines else "unknown (%s)" % out.stderr.strip()[-200:]


def run(args, tools):
    """Every repetition of each scenario with each client; the rows and what was negotiated."""
    smtp_load = generator(args)
    chosen = [s for s in scenarios(args.quick, args.clients) if not args.only or s.name in args.only]
    rows = []
    for rep in range(args.reps):
        for scenario in chosen:
            for name, flags in CLIENTS:
                with TlsTarnwick(tools, args.binary) as server:
                    cpu0 = _children_cpu()
                    result = load.run(tools, server, scenario,
                                      commands_for(tools, smtp_load, flags))
                    client_cpu = _children_cpu() - cpu0
                row = report.row(scenario, name, rep + 1, result)
                row["client_cpu_us_per_msg"] = round(client_cpu * 1e6 / max(result.arrived, 1), 1)
                rows.append(row)
                print("  run %d  %-20s %-18s %8.1f msgs/s  lost %d"
                      % (rep + 1, scenario.name, name, result.msgs_per_s(), result.lost),
                      flush=True)
    return rows, negotiated(tools, args.binary, smtp_load)


def _children_cpu():
    """User and system time of the clients run so far: each ends before load.run returns."""
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def medians(rows):
    meds = report.medians(rows)
    for m in meds:
        m["client_cpu_us_per_msg"] = statistics.median(
            r["client_cpu_us_per_msg"] for r in rows
            if r["scenario"] == m["scenario"] and r["server"] == m["server"])
    return meds


def table(meds, tls_params):
    find = lambda s, c: next((m for m in meds if m["scenario"] == s and m["server"] == c), None)
    lines = ["STARTTLS (tarnwick with TLS=1; smtp_load greets with EHLO, smtp-source with HELO); "
             "negotiated %s" % tls_params, ""]
    row = "%-20s %-19s %9s %6s %9s %11s %5s %10s %10s"
    head = row % ("scenario", "client", "msgs/s", "spread", "CPU us/m", "client us/m", "lost",
                  "TLS/plain", "CPU ratio")
    lines += [head, "-" * len(head)]
    checks = []
    for scenario in dict.fromkeys(m["scenario"] for m in meds):
        plain, tls = find(scenario, PLAIN), find(scenario, STARTTLS)
        source = find(scenario, SOURCE)
        for name, _ in CLIENTS:
            m = find(scenario, name)
            if not m:
                continue
            ratios = ("", "")
            if name == STARTTLS and plain:
                ratios = ("%.2f" % _ratio(m, plain, "msgs_per_s"),
                          "%.2f" % _ratio(m, plain, "cpu_us_per_msg"))
            lines.append(row % (scenario if name == SOURCE else "", name,
                                "%.1f" % m["msgs_per_s"], report._spread(m),
                                "%.0f" % m["cpu_us_per_msg"], "%.0f" % m["client_cpu_us_per_msg"],
                                m["lost"], *ratios))
            if m["lost"]:
                checks.append((False, "%s, %s: %d messages lost" % (scenario, name, m["lost"])))
        if plain and tls and scenario in TARGETS:
            r = _ratio(tls, plain, "msgs_per_s")
            checks.append((r >= TARGETS[scenario], "%s: STARTTLS %.2fx the plain rate (at least "
                           "%.1f)" % (scenario, r, TARGETS[scenario])))
        if plain and source:
            r = _ratio(plain, source, "msgs_per_s")
            checks.append((r >= LEAST_TO_SOURCE, "%s: smtp_load in the clear %.2fx smtp-source's "
                           "rate (at least %.2f: the generator is not the limit)"
                           % (scenario, r, LEAST_TO_SOURCE)))
    lines += ["", "targets:"] + ["  %-4s %s" % ("ok" if ok else "MISS", what)
                                 for ok, what in checks]
    return "\n".join(lines)


def _ratio(a, b, key):
    return a[key] / b[key] if b[key] else float("nan")
