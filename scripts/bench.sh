#!/usr/bin/env bash
# Runs every benchmark program of bench/ from the release build as a new user would, on a private
# session bus with an unlocked keyring of its own (as scripts/test.sh does), then the browser
# benches of web/bench/, then prints one table of every benchmark's ratio to its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${NUVAK_BENCH_ENV:-}" ]]; then
  export NUVAK_BENCH_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi

# A fresh keyring in a folder of this run; the user's own keyring is never touched.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -m 0700 "$WORK/keyring" "$WORK/keyring/run" "$WORK/results"
printf 'nuvak-bench\n' | env -u DISPLAY HOME="$WORK/keyring" XDG_DATA_HOME="$WORK/keyring/data" \
  XDG_RUNTIME_DIR="$WORK/keyring/run" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

# Each benchmark runs several times, its runs interleaved at random with every other benchmark's
# of the same program, so that a product and its floor see the same load on a shared machine; the
# table takes medians and shows the spread.
REPETITIONS=${NUVAK_BENCH_REPETITIONS:-5}
status=0
for b in build/release/*_bench; do
  [[ -x "$b" ]] || continue
  name=$(basename "$b")
  echo "== $name"
  "$b" --benchmark_min_time=0.2 --benchmark_repetitions="$REPETITIONS" \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$WORK/results/$name.json" --benchmark_out_format=json || status=1
done
# The application window beside a bare webview (under a virtual display; see the script).
if [[ -x build/release/nuvak-shell-bench ]]; then
  echo "== shell window"
  NUVAK_BENCH_OUT="$WORK/results/shell_window.json" bench/shell-window.sh build/release || status=1
fi

# The browser benches of web/bench/ in Debian's Chromium, their rounds beside the native results.
# The window's pages (web/dist) come from `make bench`'s web step; the bench pages are built here
# once for all of them. Each bench limits every wait for its page (a hang becomes an error and its
# rows "not run"); `timeout` is the last guard of the whole bench.
echo "== web pages"
if [[ ! -f web/dist/index.html ]]; then
  (cd web && npm run --silent build) || status=1
fi
(cd web && node node_modules/vite/bin/vite.js build --mode bench --logLevel warn) || status=1
for page in first-screen visit-report wallet automations consultation capture-notes export; do
  echo "== web $page"
  NUVAK_BENCH_BUILT=1 NUVAK_BENCH_RESULTS="$WORK/results" \
    timeout --kill-after=30 "${NUVAK_BENCH_WEB_LIMIT:-1800}" node "web/bench/$page.mjs" || status=1
done

echo
python3 bench/ratio_table.py "$WORK/results" || status=1
exit $status
