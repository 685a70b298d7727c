#!/usr/bin/env bash
# Runs every benchmark program of bench/ from the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/release/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
# The application window beside a bare webview (needs a virtual display; see the script).
if [[ -x build/release/nuvak-shell-bench ]]; then
  echo "== shell window"
  bench/shell-window.sh build/release
fi
