#!/usr/bin/env python3
"""The figures of one bench/fleet scenario, as rows of a markdown table.

    fleet_figures.py SCENARIO NODES REQUESTS_LOG EVENTS

REQUESTS_LOG is the stand-in's access log, one request a line:
    msec pid connection connection_requests ssl_session_reused ssl_protocol
    server_protocol status node request_length bytes_sent
EVENTS holds what the bench recorded as it went, one "name value..." a line
(times are Unix seconds, the clock nginx's $msec reads).
"""

import random
import statistics
import sys
from collections import Counter, namedtuple

Request = namedtuple("Request", "t conn first resumed protocol status node")


def read_requests(path):
    requests = []
    seen = set()
    with open(path) as log:
        for line in log:
            f = line.split()
            if len(f) < 11:
                continue
            # The connection serial restarts with the stand-in; its worker's
            # pid tells one run of it from the next.
            conn = (f[1], f[2])
            first = conn not in seen
            seen.add(conn)
            requests.append(
                Request(float(f[0]), conn, first, f[4] == "r", f[6], int(f[7]), f[8]))
    requests.sort(key=lambda r: r.t)
    return requests


def read_events(path):
    events = {}
    with open(path) as lines:
        for line in lines:
            f = line.split()
            if f:
                events[f[0]] = [float(v) for v in f[1:]]
    return events


def between(requests, start, end):
    return [r for r in requests if start <= r.t < end]


def spread(requests, start, end):
    """The busiest 100 ms of [start, end) and the mean per 100 ms."""
    first, last = int(start * 10), int(end * 10)
    buckets = Counter(int(r.t * 10) for r in requests if first <= int(r.t * 10) < last)
    slots = max(last - first, 1)
    return max(buckets.values(), default=0), len(requests) / slots


def random_phases(nodes, trials=200):
    """The busiest 100 ms of a 10 s cycle against the mean when every node
    polls at a phase of its own drawn at random: what the best random spread
    reaches at this many nodes (about 3 times the mean at 200, 1.1 at 100,000)."""
    rng = random.Random(1)
    ratios = []
    for _ in range(trials):
        slots = Counter(rng.randrange(100) for _ in range(nodes))
        ratios.append(max(slots.values()) / (nodes / 100))
    return statistics.median(ratios)


def mib(kib):
    return f"{kib / 1024:.2f} MiB"


def first_back(requests, since, nodes):
    """Each node's first answered poll at or after since (a 2xx reply)."""
    back = {}
    for r in requests:
        if r.t >= since and 200 <= r.status < 300 and r.node not in back:
            back[r.node] = r.t
            if len(back) == nodes:
                break
    return back


def main():
    scenario, nodes, log_path, events_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    requests = read_requests(log_path)
    ev = read_events(events_path)
    rows = []

    def row(measure, value, aim=""):
        rows.append(f"| {scenario} | {measure} | {value} | {aim} |")

    start, end = ev["window"]
    seconds = end - start
    window = between(requests, start, end)
    protocols = Counter(r.protocol for r in window)
    row("protocol of the polls in the window",
        ", ".join(f"{p} {n}" for p, n in sorted(protocols.items())) or "none")
    rate = len(window) / seconds
    row(f"polls per second over {seconds:.0f} s (N/10 = {nodes / 10:g})",
        f"{rate:.1f} ({rate / (nodes / 10):.2f} × N/10)", "N/10")
    busiest, mean = spread(window, start, end)
    aim = f"random phases: {random_phases(nodes):.1f} ×"
    if scenario in ("retry-after", "spread"):
        aim = "≤ 2 × mean; " + aim
    row("busiest 100 ms against the mean",
        f"{busiest} against {mean:.2f} ({busiest / mean if mean else 0:.1f} ×)", aim)
    fresh = [r for r in window if r.first]
    row("new connections in the window: full / resumed handshakes",
        f"{sum(not r.resumed for r in fresh)} / {sum(r.resumed for r in fresh)}")
    if "bytes" in ev and window:
        rx0, tx0, rx1, tx1 = ev["bytes"]
        row("bytes on the wire per poll, to / from the service (frames, with TCP and TLS)",
            f"{(rx1 - rx0) / len(window):.0f} / {(tx1 - tx0) / len(window):.0f}")
    if "standin_cpu" in ev and window:
        c0, c1 = ev["standin_cpu"]
        row("stand-in CPU per poll in the window", f"{(c1 - c0) / len(window) / 1000:.1f} µs")
    if "standin_pss" in ev:
        idle, busy = ev["standin_pss"]
        row("stand-in worker's PSS per node (connected, less idle)", f"{(busy - idle) / nodes:.1f} KiB")
    if "agents_pss" in ev:
        total, counted = ev["agents_pss"]
        row(f"agents' summed PSS per node ({counted:.0f} agents)",
            mib(total / counted if counted else 0), "≤ 3.4 MiB")

    if "stop" in ev:
        stop, reopen = ev["stop"][0], ev["listening"][0]
        after = [r for r in requests if r.t >= reopen]
        firsts = {}
        for r in after:
            firsts.setdefault(r.node, r)
        full = sum(not r.resumed for r in firsts.values())
        resumed = sum(r.resumed for r in firsts.values())
        aim = "≥ 90 % resumed" if scenario == "restart" else "full, nothing breaks"
        row("handshakes after the restart, each node's first connection: full / resumed",
            f"{full} / {resumed} ({100 * resumed / max(len(firsts), 1):.0f} % resumed)", aim)
        back = first_back(requests, reopen, nodes)
        if len(back) == nodes:
            last = max(back.values())
            row(f"seconds until every node is back (refused for {reopen - stop:.0f} s)",
                f"{last - reopen:.1f} after it listens again, {last - stop:.1f} after it stopped")
        else:
            row("nodes back after the restart", f"{len(back)} of {nodes}", "all")
        if "burst_cpu" in ev and back:
            c0, c1 = ev["burst_cpu"]
            row("stand-in CPU from listening again until every node is back, per node",
                f"{(c1 - c0) / len(back) / 1e6:.2f} ms")
        if "burst_bytes" in ev and back:
            rx0, tx0, rx1, tx1 = ev["burst_bytes"]
            row("bytes on the wire until every node is back, per node, to / from the service",
                f"{(rx1 - rx0) / len(back):.0f} / {(tx1 - tx0) / len(back):.0f}")

    if "fail" in ev:
        on, off = ev["fail"]
        told = between(requests, on, off)
        per_node = Counter(r.node for r in told)
        statuses = Counter(r.status for r in told)
        more = sum(1 for n in per_node.values() if n > 1)
        row(f"requests during the {off - on:.0f} s failure window "
            f"({', '.join(f'{s} × {n}' for s, n in sorted(statuses.items()))})",
            f"{len(told)} from {len(per_node)} nodes; at most {max(per_node.values(), default=0)} "
            f"from one; {more} nodes asked more than once",
            "≤ 1 per node (Retry-After ≥ the window)")
        back = first_back(requests, off, nodes)
        if len(back) == nodes:
            row("seconds until every node is back after the window",
                f"{max(back.values()) - off:.1f}")
        else:
            row("nodes back after the window", f"{len(back)} of {nodes}", "all")

    print("\n".join(rows))


if __name__ == "__main__":
    main()
