"""report.py - what a benchmark run shows: the side-by-side table with tarnwick's ratios to each
sink and the targets, the CSV rows of every repetition, and a bar chart of messages per second
(a hand-written SVG). bench.py calls them once the runs are done.
"""

import csv
import statistics
from xml.sax.saxutils import escape

TARNWICK, SINK, DUMP = "tarnwick", "smtp-sink", "smtp-sink -D"
AGAINST = "tarnwick (other)"  # --against: an earlier build, shown beside but never judged
SERVERS = [TARNWICK, SINK, DUMP]
COLOURS = {TARNWICK: "#2b6cb0", AGAINST: "#90cdf4", SINK: "#a0aec0", DUMP: "#4a5568"}
FIELDS = ["scenario", "server", "rep", "messages", "seconds", "msgs_per_s", "mb_per_s",
          "cpu_us_per_msg", "peak_rss_kib", "lost", "failed_clients"]

# (scenarios, least ratio to smtp-sink -D, least ratio to smtp-sink)
THROUGHPUT_TARGETS = [(("10 at once", "100 at once", "10 conn x 2000"), 1.2, 0.85),
                      (("1 MiB, 10 at once",), 1.2, None)]
CPU_TARGET = 1.5          # tarnwick's CPU per message at most this times smtp-sink -D's
IDLE_TARGET_KIB = 10.0    # daemon memory per idle connection
LATENCY_TARGET = 1.2      # latency beside idle connections over latency alone


def row(scenario, server, rep, result):
    return {"scenario": scenario.name, "server": server, "rep": rep,
            "messages": scenario.messages, "seconds": round(result.seconds, 3),
            "msgs_per_s": round(result.msgs_per_s(), 1),
            "mb_per_s": round(result.msgs_per_s() * scenario.size / 1e6, 2),
            "cpu_us_per_msg": round(result.cpu_us_per_msg, 1),
            "peak_rss_kib": result.peak_rss_kib, "lost": result.lost,
            "failed_clients": result.failed_clients}


def medians(rows):
    """One row per scenario and server: medians of the measures, the worst loss."""
    out = []
    keys = []
    for r in rows:
        if (r["scenario"], r["server"]) not in keys:
            keys.append((r["scenario"], r["server"]))
    for scenario, server in keys:
        group = [r for r in rows if r["scenario"] == scenario and r["server"] == server]
        m = dict(group[0], rep="median")
        for f in ("seconds", "msgs_per_s", "mb_per_s", "cpu_us_per_msg", "peak_rss_kib"):
            m[f] = statistics.median(r[f] for r in group)
        m["lost"] = max(r["lost"] for r in group)
        m["failed_clients"] = max(r["failed_clients"] for r in group)
        out.append(m)
    return out


def _find(meds, scenario, server):
    for m in meds:
        if m["scenario"] == scenario and m["server"] == server:
            return m
    return None


def _ratio(a, b):
    return a / b if b else float("nan")


def table(meds, idle, header):
    lines = [header, ""]
    head = ("%-18s %-16s %9s %7s %9s %8s %5s %8s %8s %8s"
            % ("scenario", "server", "msgs/s", "MB/s", "CPU us/m", "RSS MiB", "lost",
               "/sink", "/sink-D", "CPU/-D"))
    lines += [head, "-" * len(head)]
    scenarios = []
    for m in meds:
        if m["scenario"] not in scenarios:
            scenarios.append(m["scenario"])
    for scenario in scenarios:
        sink, dump = _find(meds, scenario, SINK), _find(meds, scenario, DUMP)
        for server in [TARNWICK, AGAINST, SINK, DUMP]:
            m = _find(meds, scenario, server)
            if m is None:
                continue
            ratios = ""
            if server == TARNWICK:
                ratios = " %8s %8s %8s" % (
                    "%.2f" % _ratio(m["msgs_per_s"], sink["msgs_per_s"]) if sink else "-",
                    "%.2f" % _ratio(m["msgs_per_s"], dump["msgs_per_s"]) if dump else "-",
                    "%.2f" % _ratio(m["cpu_us_per_msg"], dump["cpu_us_per_msg"]) if dump else "-")
            lines.append("%-18s %-16s %9.1f %7.2f %9.0f %8.1f %5d%s"
                         % (scenario if server == TARNWICK else "", server, m["msgs_per_s"],
                            m["mb_per_s"], m["cpu_us_per_msg"], m["peak_rss_kib"] / 1024,
                            m["lost"], ratios))
    if idle:
        lines += ["", "idle connections (tarnwick): %d held open, %.1f KiB of RSS each"
                  % (idle["connections"], idle["rss_per_conn_kib"]),
                  "NOOP round trip: %.0f us alone, %.0f us beside %d idle (%.2fx)"
                  % (idle["latency_idle_us"], idle["latency_busy_us"], idle["busy"],
                     _ratio(idle["latency_busy_us"], idle["latency_idle_us"]))]
    lines += ["", "targets:"] + ["  %-4s %s" % ("ok" if ok else "MISS", what)
                                 for ok, what in targets(meds, idle)]
    return "\n".join(lines)


def targets(meds, idle):
    out = []
    for names, least_dump, least_sink in THROUGHPUT_TARGETS:
        for name in names:
            t, s, d = (_find(meds, name, x) for x in SERVERS)
            if not (t and d):
                continue
            r = _ratio(t["msgs_per_s"], d["msgs_per_s"])
            out.append((r >= least_dump, "%s: %.2fx smtp-sink -D (at least %.2f)"
                        % (name, r, least_dump)))
            if least_sink and s:
                r = _ratio(t["msgs_per_s"], s["msgs_per_s"])
                out.append((r >= least_sink, "%s: %.2fx smtp-sink (at least %.2f)"
                            % (name, r, least_sink)))
            if t["lost"]:
                out.append((False, "%s: %d messages lost" % (name, t["lost"])))
    for m in meds:
        d = _find(meds, m["scenario"], DUMP)
        if m["server"] == TARNWICK and d:
            r = _ratio(m["cpu_us_per_msg"], d["cpu_us_per_msg"])
            out.append((r <= CPU_TARGET, "%s: CPU per message %.2fx smtp-sink -D's (at most %.1f)"
                        % (m["scenario"], r, CPU_TARGET)))
    if idle:
        out.append((idle["rss_per_conn_kib"] <= IDLE_TARGET_KIB,
                    "idle connections: %.1f KiB each (at most %.0f)"
                    % (idle["rss_per_conn_kib"], IDLE_TARGET_KIB)))
        r = _ratio(idle["latency_busy_us"], idle["latency_idle_us"])
        out.append((r <= LATENCY_TARGET, "latency beside %d idle: %.2fx alone (at most %.1f)"
                    % (idle["busy"], r, LATENCY_TARGET)))
    return out


def write_csv(path, rows, fields=FIELDS):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for r in rows:
            w.writerow(r)


def chart(path, meds, title):
    """One panel per scenario with its own scale, so 1 MiB messages and short ones both show."""
    scenarios = []
    for m in meds:
        if m["scenario"] not in scenarios:
            scenarios.append(m["scenario"])
    pw, ph, top, base = 190, 260, 60, 40
    width, height = pw * len(scenarios) + 20, ph + top + base + 30
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14">%s</text>' % escape(title),
           '<text x="10" y="38" fill="#555">messages per second, medians; '
           'each panel has its own scale</text>']
    for i, scenario in enumerate(scenarios):
        x0 = 10 + i * pw
        shown = [s for s in [TARNWICK, AGAINST, SINK, DUMP] if _find(meds, scenario, s)]
        vals = [_find(meds, scenario, s)["msgs_per_s"] for s in shown]
        peak = max(vals) or 1
        out.append('<text x="%d" y="%d" font-weight="bold">%s</text>'
                   % (x0 + 8, top + ph + 30, escape(scenario)))
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#999"/>'
                   % (x0 + 5, top + ph, x0 + pw - 15, top + ph))
        bw = (pw - 30) // max(len(shown), 1)
        for j, (server, v) in enumerate(zip(shown, vals)):
            h = ph * v / peak
            bx = x0 + 10 + j * bw
            out.append('<rect x="%d" y="%.1f" width="%d" height="%.1f" fill="%s"/>'
                       % (bx, top + ph - h, bw - 8, h, COLOURS[server]))
            out.append('<text x="%d" y="%.1f" text-anchor="middle">%s</text>'
                       % (bx + (bw - 8) // 2, top + ph - h - 4,
                          "%.0f" % v if v >= 10 else "%.1f" % v))
    lx = 10
    for server in [s for s in COLOURS if any(m["server"] == s for m in meds)]:
        out.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>'
                   % (lx, height - 16, COLOURS[server]))
        out.append('<text x="%d" y="%d">%s</text>' % (lx + 16, height - 6, escape(server)))
        lx += 130
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
