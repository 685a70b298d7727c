#!/usr/bin/env bash
# The application window beside a bare WebKitGTK window loading the same page, under a virtual
# display: launch to first paint, one page -> native -> page call, main-process memory. Prints
# the medians of each and their ratios (application / bare), and with NUVAK_BENCH_OUT set also
# writes them to that file for the ratio table of scripts/bench.sh. Run by hand:
#   bench/shell-window.sh [build dir, default build/release] [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${2:-7}
BIN=$BUILD/nuvak-shell-bench
[[ -x $BIN ]] || { echo "missing $BIN: build it first (cmake --build --preset release)" >&2; exit 1; }

if [[ -z "${NUVAK_BENCH_XVFB:-}" ]]; then
  export NUVAK_BENCH_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS=detect_leaks=0
# A checked build's window: the web engine's JavaScript library needs its suppression.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:suppressions=$PWD/tools/sanitizers/ubsan.supp"

# A fresh home per run: the application's web data and settings stay out of the user's.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/results
# The test run's smoke run: a few calls are enough to show the program works.
CALLS=()
[[ "${NUVAK_BENCH_SMOKE:-}" == 1 ]] && CALLS=(--calls 20)
for ((i = 0; i < RUNS; i++)); do
  for mode in bare app; do
    H=$WORK/home-$mode-$i
    mkdir -p "$H"
    HOME=$H XDG_DATA_HOME=$H/data XDG_STATE_HOME=$H/state XDG_CONFIG_HOME=$H/config \
      "$BIN" "$mode" --t0 "$(date +%s%N)" "${CALLS[@]}" >>"$OUT"
  done
done

node - "$OUT" <<'JS'
const lines = require("fs").readFileSync(process.argv[2], "utf8").trim().split("\n").map(JSON.parse);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const of = (mode, key) => median(lines.filter((l) => l.mode === mode).map((l) => l[key]));
const rows = [["first paint (ms)", "first_paint_ms"], ["round trip (us)", "round_trip_us"], ["main-process RSS (KiB)", "rss_kib"]];
console.log(`${"".padEnd(24)}${"app".padStart(12)}${"bare".padStart(12)}${"app/bare".padStart(10)}`);
for (const [name, key] of rows) {
  const a = of("app", key), b = of("bare", key);
  console.log(`${name.padEnd(24)}${a.toFixed(1).padStart(12)}${b.toFixed(1).padStart(12)}${(a / b).toFixed(2).padStart(10)}`);
}
console.log(`(medians of ${lines.length / 2} runs each)`);
// For the ratio table of scripts/bench.sh: every run in the benchmark library's result form, as
// repetitions in the order they ran (RSS in KiB in the time fields).
if (process.env.NUVAK_BENCH_OUT) {
  const units = { first_paint_ms: "ms", round_trip_us: "us", rss_kib: "ns" };
  const benchmarks = [];
  lines.forEach((l, i) => {
    for (const key of Object.keys(units)) {
      const name = `window/${l.mode}/${key.replace(/_[a-z]+$/, "")}`;
      benchmarks.push({ name, run_name: name, run_type: "iteration", repetition_index: Math.floor(i / 2),
        real_time: l[key], cpu_time: l[key], time_unit: units[key] });
    }
  });
  require("fs").writeFileSync(process.env.NUVAK_BENCH_OUT, JSON.stringify({ benchmarks }));
}
JS
