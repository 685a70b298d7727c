#!/usr/bin/env bash
# ThreadSanitizer over the suites that start the engine (`make tsan`; not part of `make test`):
# builds the tsan preset, runs its tests (ctest --preset tsan) in the environment of
# scripts/test.sh and prints the number of reports. Arguments go to ctest (e.g. -R EngineBridge).
# The reports of every process, the test programs and the nuvak-invoke children they start, are
# kept in build/tsan/reports/ (one file per process).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [[ -z "${NUVAK_TEST_ENV:-}" ]]; then
  cmake --preset tsan >/dev/null || exit 1
  cmake --build --preset tsan || exit 1
  export NUVAK_TEST_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi

source scripts/test-env.sh

REPORTS=$ROOT/build/tsan/reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# Added to the preset's options (halt_on_error=0, the suppressions of tools/sanitizers/tsan.supp).
export TSAN_OPTIONS="log_path=$REPORTS/tsan"

ctest --preset tsan "$@"
rc=$?

count=$(cat "$REPORTS"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer:')
echo
if [[ "$count" -gt 0 ]]; then
  echo "ThreadSanitizer reports by kind and place:"
  cat "$REPORTS"/tsan.* | sed -n 's/^SUMMARY: ThreadSanitizer: //p' | sort | uniq -c | sort -rn
  echo "(whole reports in $REPORTS)"
fi
echo "tsan: $count reports"
[[ $rc -eq 0 && "$count" -eq 0 ]]
