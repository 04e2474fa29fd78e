"""Turns the raw lines of bench/run.sh into one table: the median of each figure over the
runs, and the median of the ratios swipehost / other taken within each run."""
import argparse
import collections
import statistics

SERVERS = ["swipehost", "floor", "beast", "ws"]

# figure key, label, unit, True when lower is better
FIGURES = []
for n in (1, 10, 100, 1024):
    FIGURES += [
        (f"pp{n}_p50_us", f"ping-pong {n} conn: round trip p50", "us", True),
        (f"pp{n}_p99_us", f"ping-pong {n} conn: round trip p99", "us", True),
        (f"pp{n}_max_us", f"ping-pong {n} conn: round trip max", "us", True),
        (f"pp{n}_msgs_s", f"ping-pong {n} conn: messages", "msg/s", False),
    ]
for n in (1, 10, 100, 1024):
    FIGURES.append((f"pl{n}_msgs_s", f"pipelined {n} conn: commands", "cmd/s", False))
FIGURES += [
    ("mem1024_hwm_mib", "peak resident memory, 1024 upgraded", "MiB", True),
    ("startup_ms", "start-up to listening", "ms", True),
    ("idle1024_cpu_ms", "CPU over the idle span, 1024 idle", "ms", True),
    ("idle1024_switches", "context switches over the idle span", "count", True),
]


def fmt(v):
    if v is None:
        return "-"
    a = abs(v)
    if a >= 100000:
        return f"{v / 1000:.0f}k"
    if a >= 100:
        return f"{v:.0f}"
    if a >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def ratio_text(r):
    return "-" if r is None else f"{r:.2f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("results")
    ap.add_argument("--machine", default="")
    ap.add_argument("--setup", default="")
    a = ap.parse_args()

    values = collections.defaultdict(dict)  # (figure, server) -> {run: value}
    for line in open(a.results):
        f = dict(kv.split("=", 1) for kv in line.split())
        try:
            v = float(f["value"])
        except (KeyError, ValueError):
            continue
        values[(f["figure"], f["server"])][f["run"]] = v

    present = [s for s in SERVERS if any(k[1] == s for k in values)]
    others = [s for s in present if s != "swipehost"]
    head = ["figure", "unit"] + present + [f"x {o}" for o in others]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    medians = {}
    ratios = {}
    for key, label, unit, _lower in FIGURES:
        row = [label, unit]
        if not any((key, s) in values for s in present):
            continue
        for s in present:
            runs = values.get((key, s), {})
            m = statistics.median(runs.values()) if runs else None
            medians[(key, s)] = m
            row.append(fmt(m))
        mine = values.get((key, "swipehost"), {})
        for o in others:
            theirs = values.get((key, o), {})
            per_run = [mine[r] / theirs[r] for r in mine if r in theirs and theirs[r] != 0]
            r = statistics.median(per_run) if per_run else None
            ratios[(key, o)] = r
            row.append(ratio_text(r))
        print("| " + " | ".join(row) + " |")
    print()
    print("x other = swipehost / other, the median of the ratios taken within each run;"
          " below 1 is better for times, memory and CPU, above 1 for rates.")
    if a.machine:
        print(f"Machine: {a.machine}.")
    if a.setup:
        print(f"Setup: {a.setup}.")

    # The targets.
    print()
    checks = []
    r = ratios.get(("pp1_p50_us", "floor"))
    if r is not None:
        checks.append((f"p50 round trip at 1 connection within 1.5 x the floor: {r:.2f} x", r <= 1.5))
    mine = medians.get(("pp100_msgs_s", "swipehost"))
    peer_best = max([medians.get(("pp100_msgs_s", o)) or 0 for o in others if o != "floor"] or [0])
    if mine is not None and peer_best:
        checks.append((f"100 connections, ping-pong messages/s at least the best peer's: "
                       f"{fmt(mine)} vs {fmt(peer_best)}", mine >= peer_best))
    mine = medians.get(("pl100_msgs_s", "swipehost"))
    peer_best = max([medians.get(("pl100_msgs_s", o)) or 0 for o in others if o != "floor"] or [0])
    if mine is not None and peer_best:
        checks.append((f"100 connections, pipelined commands/s at least the best peer's: "
                       f"{fmt(mine)} vs {fmt(peer_best)}", mine >= peer_best))
    m = medians.get(("mem1024_hwm_mib", "swipehost"))
    if m is not None:
        checks.append((f"peak resident memory at 1024 connections under 64 MiB: {fmt(m)} MiB", m < 64))
    m = medians.get(("idle1024_cpu_ms", "swipehost"))
    if m is not None:
        checks.append((f"CPU time with 1024 idle connections zero: {fmt(m)} ms", m == 0))
    for text, ok in checks:
        print(f"- [{'met' if ok else 'NOT met'}] {text}")


if __name__ == "__main__":
    main()
