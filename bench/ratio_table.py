#!/usr/bin/env python3
"""Prints one table of every benchmark's ratio to its baseline from the result files that
scripts/bench.sh collects (one JSON file of the benchmark library per program).

    bench/ratio_table.py RESULTS_DIR

"time" rows divide the product's time by the baseline's (lower is better); "speed" rows divide
the baseline's time by the product's (higher is better). A row whose benchmarks did not run
says so.
"""
import json
import pathlib
import sys

# (product, baseline, kind, measure, goal); measure is the time the ratio is taken of.
ROWS = [
    *[(f"BM_ParseStrict/{n}", f"BM_PlainParse/{n}", "time", "cpu_time", "<= 1.5")
      for n in (1000, 5000, 20000, 50000)],
    *[(f"BM_PatientList/{s}", f"BM_PlainPatientWalk/{s}", "time", "real_time", "<= 1.3")
      for s in (1, 10)],
    *[(f"BM_RunList/{s}", f"BM_PlainRunWalk/{s}", "time", "real_time", "<= 1.3") for s in (1, 10)],
    ("BM_Redact", "BM_PrefixFloor", "time", "cpu_time", ">= 100 MB/s"),
    *[(f"BM_{op}/{n}", f"BM_RawGcm{'Seal' if op.startswith('Seal') else 'Open'}/{n}", "speed",
       "cpu_time", ">= 0.9")
      for op in ("SealEngineBlob", "OpenEngineBlob", "SealAppBlob", "OpenAppBlob")
      for n in (1024, 1048576)],
    *[(f"BM_BridgeRoundTrip/{n}", f"BM_RawPipeEcho/{n}", "speed", "real_time",
       ">= 0.5" if n == 256 else ">= 0.7")
      for n in (1, 16, 256)],
    ("BM_DispatchSync", "BM_DirectCall", "time", "cpu_time", "-"),
    ("BM_DispatchAsyncRoundTrip", "BM_DirectCall", "time", "real_time", "-"),
    ("window/app/first_paint", "window/bare/first_paint", "time", "real_time", "keep 1.05"),
    ("window/app/round_trip", "window/bare/round_trip", "time", "real_time", "keep 1.08"),
    ("window/app/rss", "window/bare/rss", "time", "real_time", "keep 1.03"),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(folder):
    found = {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            found[b["name"]] = b
    return found


def value(b, measure):
    return b[measure] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)


def main():
    found = load(sys.argv[1] if len(sys.argv) > 1 else ".")
    table = [("product", "baseline", "ratio", "goal")]
    for product, baseline, kind, measure, goal in ROWS:
        p, b = found.get(product), found.get(baseline)
        if not p or not b:
            table.append((product, baseline, "not run", goal))
            continue
        ratio = value(p, measure) / value(b, measure)
        if kind == "speed":
            ratio = 1 / ratio
        shown = f"{ratio:.2f}x {'time' if kind == 'time' else 'speed'}"
        if "bytes_per_second" in p and goal.endswith("MB/s"):
            shown += f", {p['bytes_per_second'] / 1e6:.0f} MB/s"
        table.append((product, baseline, shown, goal))
    widths = [max(len(row[i]) for row in table) for i in range(4)]
    for n, row in enumerate(table):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))


if __name__ == "__main__":
    main()
