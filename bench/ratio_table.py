#!/usr/bin/env python3
"""Prints one table of every benchmark's ratio to its floor from the result files that
scripts/bench.sh collects (one JSON file of the benchmark library per program, every benchmark
run several times, interleaved).

    bench/ratio_table.py RESULTS_DIR

Each row shows the median of the product's runs, the median of its floor's, their ratio, the
spread of the ratio (its lowest and highest value over the pairs of runs taken in the order
they ran) and the row's goal. "time" rows divide the product's time by the floor's (lower is
better); "speed" rows divide the floor's time by the product's (higher is better). A goal in
milliseconds holds the product's own median time to it; the ratio is then shown beside it. A row
whose benchmarks did not run, or whose median time is zero (below the clock's step), says so, and
the program then ends with status 1.

The browser benches of web/bench/ write their rounds in the same shape (times in ms), one file
each, into the same folder.
"""
import json
import pathlib
import re
import statistics
import sys

# (product, floor, kind, measure, goal); measure is the time the ratio is taken of. A goal "-"
# means none is set: the ratio is reported only.
ROWS = [
    *[(f"BM_ParseStrict/{n}", f"BM_PlainParse/{n}", "time", "cpu_time", "<= 1.5")
      for n in (1000, 5000, 20000, 50000)],
    *[(f"BM_ParseStrictOrdered/{n}", f"BM_PlainParse/{n}", "time", "cpu_time", "<= 1.5")
      for n in (1000, 5000, 20000, 50000)],
    *[(f"BM_PatientList/{s}", f"BM_PlainPatientWalk/{s}", "time", "real_time", "<= 1.3")
      for s in (1, 10)],
    *[(f"BM_RunList/{s}", f"BM_PlainRunWalk/{s}", "time", "real_time", "<= 1.3") for s in (1, 10)],
    # A start with 50,000 patient folders beside a start with none: the first answer.
    ("BM_FirstAnswer", "BM_FirstAnswerEmpty", "time", "real_time", "<= 1.3"),
    *[(f"BM_Redact/{n}", f"BM_OnePassFloor/{n}", "speed", "cpu_time", ">= 0.5") for n in (0, 1)],
    *[(f"BM_{op}/{n}", f"BM_RawGcm{'Seal' if op.startswith('Seal') else 'Open'}/{n}", "speed",
       "cpu_time", ">= 0.9" if n == 1048576 else "-")
      for op in ("SealEngineBlob", "OpenEngineBlob") for n in (1024, 1048576)],
    *[(f"BM_{op}/{n}/{text}", f"BM_RawGcm{'Seal' if op.startswith('Seal') else 'Open'}/{n}",
       "speed", "cpu_time", ">= 0.9" if n == 1048576 else "-")
      for op in ("SealAppBlob", "OpenAppBlob") for n in (1024, 1048576) for text in (0, 1)],
    *[(f"BM_BridgeRoundTrip/{n}", f"BM_EchoBaseline/{n}", "speed", "real_time",
       ">= 0.5" if n == 256 else ">= 0.7")
      for n in (1, 16, 256)],
    ("BM_RunEvents", "BM_RawRunEvents", "speed", "real_time", "-"),
    *[(f"BM_MergeIntoStore/{n}", f"BM_PlainMapAssign/{n}", "time", "cpu_time", "<= 1.5")
      for n in (1000, 10000, 100000)],
    ("BM_DispatchSync", "BM_SyncFloor", "time", "cpu_time", "-"),
    ("BM_DispatchAsyncRoundTrip", "BM_AsyncFloor", "time", "real_time", "-"),
    ("BM_DispatchRows/5000", "BM_RowsFloor/5000", "time", "real_time", "-"),
    ("BM_LedgerVerify", "BM_VerifyFloor", "time", "cpu_time", "<= 1.3"),
    ("BM_LedgerAppend", "BM_PlainInsert", "time", "real_time", "<= 1.3"),
    ("window/app/first_paint", "window/bare/first_paint", "time", "real_time", "<= 1.05"),
    ("window/app/round_trip", "window/bare/round_trip", "time", "real_time", "<= 1.1"),
    ("window/app/rss", "window/bare/rss", "time", "real_time", "keep 1.05"),
    # In Debian's Chromium: the app's pages beside the plain page of the same content.
    ("first_screen/app/first_frame", "first_screen/static/first_frame", "time", "real_time",
     "<= 1.5"),
    # The sign-in form waits for the native side's answer over the headless bridge's socket: its
    # handshake and round trip in Chromium stay in the ratio (web/bench/first-screen.mjs: how much).
    ("first_screen/app/sign_in", "first_screen/static/sign_in", "time", "real_time", "<= 1.5"),
    *[(f"ledger_window/{step}/window/10000", f"ledger_window/{step}/plain/10000", "time",
       "real_time", "<= 100 ms") for step in ("render", "filter")],
    ("ledger_sync/compare/sync/10000", "ledger_sync/compare/plain/10000", "time", "real_time",
     "-"),
    *[(f"visit_report/report/{days}", f"visit_report/floor/{days}", "time", "real_time", "-")
      for days in (30, 90, 180)],
    ("automation_log/card/5000", "automation_log/plain/5000", "time", "real_time", "-"),
    ("consultation_update/store/5000", "consultation_update/plain/5000", "time", "real_time",
     "-"),
    ("capture_preview/ours/1048576", "capture_preview/plain/1048576", "time", "real_time", "-"),
    ("note_round_trip/ours/2000", "note_round_trip/plain/2000", "time", "real_time", "-"),
    *[(f"export_anonymise/anonymise/{n}", f"export_anonymise/plain/{n}", "time", "real_time",
       "-") for n in (15, 60, 120)],
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Parts the benchmark library adds to a name: /real_time, /iterations:N, /repeats:N ...
ADDED = re.compile(r"/(real_time|manual_time|process_time|(iterations|repeats|threads|min_time)"
                   r":[^/]+)")


def base_name(name):
    return ADDED.sub("", name)


def load(folder):
    """Every run of every benchmark by its base name, in the order they ran."""
    found = {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
                continue
            found.setdefault(base_name(b.get("run_name", b["name"])), []).append(b)
    return found


def value(b, measure):
    return b[measure] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)


def shown_time(ns, name):
    if name.endswith("/rss"):
        return f"{ns / 1024:.1f} MiB"  # the window rows hold KiB in their time fields
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def met(ratio, goal, rate, product_ns):
    m = re.fullmatch(r"(?:keep )?(<=|>=)? ?([0-9.]+)( MB/s| ms)?", goal)
    if not m:
        return ""
    op, limit, unit = m.group(1) or "<=", float(m.group(2)), m.group(3)
    if unit == " MB/s":
        if rate is None:
            return ""
        x = rate
    elif unit == " ms":
        x = product_ns / 1e6
    else:
        x = ratio
    return "yes" if (x <= limit if op == "<=" else x >= limit) else "NO"


def main():
    found = load(sys.argv[1] if len(sys.argv) > 1 else ".")
    header = ("product", "floor", "product", "floor", "ratio", "spread", "goal", "met")
    table = [header]
    missing = 0
    for product, floor, kind, measure, goal in ROWS:
        p, b = found.get(product), found.get(floor)
        if not p or not b:
            table.append((product, floor, "", "", "not run", "", goal, ""))
            missing += 1
            continue
        pt = [value(r, measure) for r in p]
        bt = [value(r, measure) for r in b]
        pm, bm = statistics.median(pt), statistics.median(bt)
        if pm <= 0 or bm <= 0:
            # A time below the clock's step: the bench must run longer to be measured at all.
            table.append((product, floor, shown_time(pm, product), shown_time(bm, floor),
                          "no time", "", goal, ""))
            missing += 1
            continue
        pairs = [x / y for x, y in zip(pt, bt) if x > 0 and y > 0]
        if kind == "speed":
            ratio, pairs = bm / pm, [1 / r for r in pairs]
        else:
            ratio = pm / bm
        spread = f"{min(pairs):.2f}-{max(pairs):.2f}" if len(pairs) > 1 else "one run"
        rate = None
        shown = f"{ratio:.2f}x {kind}"
        rates = [r["bytes_per_second"] for r in p if "bytes_per_second" in r]
        if rates and goal.endswith("MB/s"):
            rate = statistics.median(rates) / 1e6
            shown += f", {rate:.0f} MB/s"
        table.append((product, floor, shown_time(pm, product), shown_time(bm, floor), shown,
                      spread, goal, met(ratio, goal, rate, pm)))
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for n, row in enumerate(table):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))
    runs = max((len(v) for v in found.values()), default=0)
    print(f"\nmedians of up to {runs} runs each; spread: lowest-highest ratio over the pairs of "
          "runs; goal '-': none set, reported only; goal in ms: the product's own time")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
