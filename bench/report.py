"""report.py - what a benchmark run shows: the side-by-side table with tarnwick's ratios to each
sink, its CPU per message, the spread of the repetitions and the targets, the CSV rows of every
repetition, a bar chart of messages per second and a chart of throughput against connections at
once (hand-written SVGs, the second also as text). bench.py calls them once the runs are done.
"""

import csv
import math
import statistics
from xml.sax.saxutils import escape

TARNWICK, SINK, DUMP = "tarnwick", "smtp-sink", "smtp-sink -D"
AGAINST = "tarnwick (other)"  # --against: an earlier build, shown beside but never judged
PAGE1, PAGE5 = "tarnwick, 1 page", "tarnwick, 5 pages"
PAGE_RUNS = [(0, TARNWICK), (1, PAGE1), (5, PAGE5)]  # the page scenario's runs: pages, name
SERVERS = [TARNWICK, SINK, DUMP]
SHOWN = [TARNWICK, AGAINST, SINK, DUMP, PAGE1, PAGE5]
COLOURS = {TARNWICK: "#2b6cb0", AGAINST: "#90cdf4", SINK: "#a0aec0", DUMP: "#4a5568",
           PAGE1: "#dd6b20", PAGE5: "#c53030"}
FIELDS = ["scenario", "server", "rep", "messages", "seconds", "msgs_per_s", "mb_per_s",
          "cpu_us_per_msg", "peak_rss_kib", "lost", "failed_clients", "msgs_per_s_min",
          "msgs_per_s_max", "client_cpu_us_per_msg"]  # the last: the STARTTLS rows' only

# (scenarios, least ratio to smtp-sink -D, least ratio to smtp-sink)
THROUGHPUT_TARGETS = [(("10 at once", "100 at once", "10 conn x 2000", "1 at a time"), 1.2, 0.85),
                      (("1 MiB, 10 at once",), 1.2, None)]
# Pages following: (name, least throughput and most CPU per message to the run with none)
PAGE_TARGETS = [(PAGE1, 0.95, 1.1), (PAGE5, 0.90, 1.1)]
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
        m["msgs_per_s_min"] = min(r["msgs_per_s"] for r in group)
        m["msgs_per_s_max"] = max(r["msgs_per_s"] for r in group)
        out.append(m)
    return out


def _find(meds, scenario, server):
    for m in meds:
        if m["scenario"] == scenario and m["server"] == server:
            return m
    return None


def _ratio(a, b):
    return a / b if b else float("nan")


def _spread(m):
    """The repetitions' range of throughput, as a share of the median."""
    if "msgs_per_s_min" not in m or not m["msgs_per_s"]:
        return "-"
    return "%.0f%%" % (100.0 * (m["msgs_per_s_max"] - m["msgs_per_s_min"]) / m["msgs_per_s"])


def _ratios(meds, scenario, server, m):
    """A tarnwick row's ratios: to each sink and CPU to smtp-sink -D's; a page row's to the
    run without a page."""
    def r(key, other):
        o = _find(meds, scenario, other)
        return "%.2f" % _ratio(m[key], o[key]) if o else "-"
    if server == TARNWICK:
        return (r("msgs_per_s", SINK), r("msgs_per_s", DUMP), r("cpu_us_per_msg", SINK),
                r("cpu_us_per_msg", DUMP))
    if server in (PAGE1, PAGE5):
        return ("%s of none" % r("msgs_per_s", TARNWICK), "", "",
                "%s of none" % r("cpu_us_per_msg", TARNWICK))
    return ("", "", "", "")


def table(meds, idle, header):
    lines = [header, ""]
    row = "%-18s %-17s %9s %6s %7s %9s %7s %5s %12s %8s %8s %12s"
    head = row % ("scenario", "server", "msgs/s", "spread", "MB/s", "CPU us/m", "RSS MiB",
                  "lost", "/sink", "/sink-D", "CPU/sink", "CPU/-D")
    lines += [head, "-" * len(head)]
    scenarios = []
    for m in meds:
        if m["scenario"] not in scenarios:
            scenarios.append(m["scenario"])
    for scenario in scenarios:
        first = True
        for server in SHOWN:
            m = _find(meds, scenario, server)
            if m is None:
                continue
            lines.append(row % (scenario if first else "", server, "%.1f" % m["msgs_per_s"],
                                _spread(m), "%.2f" % m["mb_per_s"], "%.0f" % m["cpu_us_per_msg"],
                                "%.1f" % (m["peak_rss_kib"] / 1024), m["lost"],
                                *_ratios(meds, scenario, server, m)))
            first = False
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
    for name, least, most in PAGE_TARGETS:
        for m in [m for m in meds if m["server"] == name]:
            none = _find(meds, m["scenario"], TARNWICK)
            if not none:
                continue
            r = _ratio(m["msgs_per_s"], none["msgs_per_s"])
            out.append((r >= least, "%s, %s: %.2fx the throughput with none (at least %.2f)"
                        % (m["scenario"], name, r, least)))
            r = _ratio(m["cpu_us_per_msg"], none["cpu_us_per_msg"])
            out.append((r <= most, "%s, %s: %.2fx the CPU per message with none (at most %.1f)"
                        % (m["scenario"], name, r, most)))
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
        shown = [s for s in SHOWN if _find(meds, scenario, s)]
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
        lx += 150
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def connections_text(meds, by_connections):
    """The chart's numbers: each server's median (and range) at each number at once."""
    names = [n for n in SHOWN if any(_find(meds, sc, n) for _, sc in by_connections)]
    if not names:
        return ""
    lines = ["messages per second against connections at once (median, range of the runs)",
             "%-16s" % "at once" + "".join("%26s" % n for n in names)]
    for count, scenario in by_connections:
        cells = []
        for n in names:
            m = _find(meds, scenario, n)
            cells.append("%26s" % ("%.0f (%.0f-%.0f)" % (m["msgs_per_s"], m["msgs_per_s_min"],
                                                         m["msgs_per_s_max"]) if m else "-"))
        lines.append("%-16s" % count + "".join(cells))
    return "\n".join(lines)


def connections_chart(path, meds, by_connections, title):
    """Throughput against connections at once, on a log scale of connections: a line per
    server through the medians, each point with a bar from the slowest run to the fastest."""
    names = [n for n in SHOWN if any(_find(meds, sc, n) for _, sc in by_connections)]
    points = {n: [(c, _find(meds, sc, n)) for c, sc in by_connections if _find(meds, sc, n)]
              for n in names}
    top = max([m["msgs_per_s_max"] for ps in points.values() for _, m in ps] or [1]) * 1.1
    x0, y0, w, h = 70, 60, 560, 300
    counts = [c for c, _ in by_connections]
    span = math.log10(max(counts)) - math.log10(min(counts)) or 1

    def x(c):
        return x0 + w * (math.log10(c) - math.log10(min(counts))) / span

    def y(v):
        return y0 + h - h * v / top

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (x0 + w + 190, y0 + h + 60),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14">%s</text>' % escape(title),
           '<text x="10" y="38" fill="#555">medians; bars from the slowest run to the fastest'
           '</text>',
           '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#999"/>' % (x0, y0 + h, x0 + w, y0 + h),
           '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#999"/>' % (x0, y0, x0, y0 + h)]
    for c in counts:
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x(c), y0 + h + 16, c))
    out.append('<text x="%d" y="%d" text-anchor="middle">connections at once</text>'
               % (x0 + w // 2, y0 + h + 34))
    for k in range(5):
        v = top * k / 4
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.0f</text>' % (x0 - 6, y(v) + 4, v))
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#eee"/>'
                   % (x0, y(v), x0 + w, y(v)))
    for i, n in enumerate(names):
        colour = COLOURS[n]
        ps = points[n]
        out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                   % (colour, " ".join("%.1f,%.1f" % (x(c), y(m["msgs_per_s"])) for c, m in ps)))
        for c, m in ps:
            out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s"/>'
                       % (x(c), y(m["msgs_per_s_min"]), x(c), y(m["msgs_per_s_max"]), colour))
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>'
                       % (x(c), y(m["msgs_per_s"]), colour))
        out.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>'
                   % (x0 + w + 20, y0 + 20 * i, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (x0 + w + 36, y0 + 20 * i + 10, escape(n)))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
