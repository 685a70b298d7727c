#!/usr/bin/env bash
# Runs every test suite: native (CTest), web units, engine and cloud stand-ins, end-to-end.
# Native tests need a session bus with an unlocked keyring and an X display; both are private to
# this run.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [[ -z "${NUVAK_TEST_ENV:-}" ]]; then
  export NUVAK_TEST_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi

# An unlocked keyring on the private session bus and a private X display.
source scripts/test-env.sh
# report_globals=0: registering every instrumented global took most of each test process's start
# (about a second of processor time, seven hundred processes); heap, stack and bounds checks stay.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:report_globals=0
# The web engine's JavaScript library trips the vptr check in the window's programs: its one
# suppression, kept with the project (tools/sanitizers/ubsan.supp says why).
export UBSAN_OPTIONS=print_stacktrace=1:suppressions=$ROOT/tools/sanitizers/ubsan.supp

passed=0; failed=0; status=0
tally() { passed=$((passed + $1)); failed=$((failed + $2)); }
# The names of what failed, gathered from every suite and repeated last, so that the end of the log
# alone says what to look at.
failures=$(mktemp)

# Format: every C++ source matches the repository's .clang-format (one check in the tally).
echo "== clang-format"
if find src tests tools bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
    xargs -0 clang-format --dry-run --Werror; then
  tally 1 0
else
  echo "clang-format: the files above differ from .clang-format (fix with clang-format -i)"
  echo "FAILED: clang-format" >>"$failures"
  tally 0 1; status=1
fi

# Static checks of the native sources (one check in the tally, scripts/tidy.py says which): over
# every file of src/ in the compile database of the debug build, on half the processors beside the
# other suites (it only reads, and a file unchanged since its last pass is not read again); its
# findings are told after them.
tidy_log=$(mktemp)
tidy_rc=$(mktemp)
tidy_pid=
if command -v clang-tidy-16 >/dev/null && command -v clang++-16 >/dev/null && [[ -f build/debug/compile_commands.json ]]; then
  (
    start=$SECONDS
    scripts/tidy.py --jobs "$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))" >"$tidy_log" 2>&1
    echo "$? $((SECONDS - start))" >"$tidy_rc"
  ) &
  tidy_pid=$!
fi

# Native: beside the JavaScript suites, which mostly wait on their browsers, where there are
# processors enough for both; its report is told after theirs. On fewer the native suite runs
# first, alone.
native_log=$(mktemp)
native_rc=$(mktemp)
(
  start=$SECONDS
  ctest --preset debug >"$native_log" 2>&1
  echo "$? $((SECONDS - start))" >"$native_rc"
) &
native_pid=$!
if [[ $(nproc) -lt 4 ]]; then wait "$native_pid"; fi
log=$(mktemp)

# Format and lint checks of the web interface and the Node stand-ins: one line
# "lint: N passed, N failed".
if [[ -f web/scripts/lint.mjs ]]; then
  echo "== lint"
  (cd web && npm run --silent lint) 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  p=$(grep -oE '[0-9]+ passed' "$log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
  f=$(grep -oE '[0-9]+ failed' "$log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
  tally "${p:-0}" "${f:-0}"
  if [[ $rc -ne 0 ]]; then status=1; [[ "${f:-0}" -gt 0 ]] || tally 0 1; echo "FAILED: lint" >>"$failures"; fi
fi

# JavaScript suites: each prints its own counts in a line "JS: N passed, N failed". The engine's
# and the cloud stand-in's run beside the web suite where there are processors enough (they are
# small, and the web suite's browsers mostly wait); each one's report is told whole, in order.
js_suites=()
for dir in web engine testing/cloud; do
  if [[ -f "$dir/package.json" ]] && grep -q '"test"' "$dir/package.json"; then js_suites+=("$dir"); fi
done
js_run() {  # dir: its log and "rc seconds" in files of their own
  local key=${1//\//_} start=$SECONDS
  (cd "$1" && npm test --silent) >"$js_tmp/$key.log" 2>&1
  echo "$? $((SECONDS - start))" >"$js_tmp/$key.rc"
}
js_tmp=$(mktemp -d)
js_pids=()
if [[ $(nproc) -ge 4 ]]; then
  for dir in "${js_suites[@]}"; do
    [[ $dir == web ]] && continue
    js_run "$dir" &
    js_pids+=($!)
  done
fi
for dir in "${js_suites[@]}"; do
  echo "== $dir"
  key=${dir//\//_}
  if [[ $dir == web ]]; then
    # The long one: its output as it comes.
    start=$SECONDS
    (cd "$dir" && npm test --silent) 2>&1 | tee "$js_tmp/$key.log"
    echo "${PIPESTATUS[0]} $((SECONDS - start))" >"$js_tmp/$key.rc"
  elif [[ ${#js_pids[@]} -gt 0 ]]; then
    wait "${js_pids[@]}" 2>/dev/null
    cat "$js_tmp/$key.log"
  else
    js_run "$dir"
    cat "$js_tmp/$key.log"
  fi
  read -r rc js_seconds <"$js_tmp/$key.rc"
  echo "$dir: ${js_seconds}s"
  p=$(grep -oE '[0-9]+ passed' "$js_tmp/$key.log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
  f=$(grep -oE '[0-9]+ failed' "$js_tmp/$key.log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
  tally "${p:-0}" "${f:-0}"
  grep -E '^FAILED: ' "$js_tmp/$key.log" >>"$failures"
  if [[ $rc -ne 0 ]]; then status=1; [[ "${f:-0}" -gt 0 ]] || tally 0 1; fi
done
rm -rf "$js_tmp"

echo "== native"
wait "$native_pid" 2>/dev/null  # already waited for where it ran first
cat "$native_log"
read -r rc native_seconds <"$native_rc"
echo "native: ${native_seconds}s"
line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$native_log" | tail -n 1)
if [[ -n "$line" ]]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  tally $((total - nfail)) "$nfail"
fi
sed -nE 's/^[[:space:]]*[0-9]+ - (.*)$/FAILED: native: \1/p' <(sed -n '/The following tests FAILED:/,$p' "$native_log") >>"$failures"
[[ $rc -eq 0 ]] || status=1

echo "== clang-tidy"
if [[ -z "$tidy_pid" ]]; then
  echo "clang-tidy: clang-tidy-16, clang++-16 or build/debug/compile_commands.json is missing"
  echo "FAILED: clang-tidy" >>"$failures"
  tally 0 1; status=1
else
  wait "$tidy_pid"
  read -r rc tidy_seconds <"$tidy_rc"
  grep -E '^clang-tidy: [0-9]+ files' "$tidy_log"
  echo "clang-tidy: ${tidy_seconds}s"
  if [[ $rc -eq 0 ]]; then
    tally 1 0
  else
    grep -E 'error|warning' "$tidy_log" | grep -v 'warnings generated' | sort -u
    echo "FAILED: clang-tidy" >>"$failures"
    tally 0 1; status=1
  fi
fi
rm -f "$tidy_log" "$tidy_rc" "$native_log" "$native_rc" "$log"

echo
if [[ -s "$failures" ]]; then
  echo "failed:"
  sed 's/^FAILED: /  /' "$failures"
fi
rm -f "$failures"
echo "total: $passed passed, $failed failed"
exit $status
