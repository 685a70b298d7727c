#!/usr/bin/env bash
# The crash hunt: the first-day screens walked in a loop in the real window
# (tests/shell/drivers/crash_hunt.js in nuvak-window-driver) on a private Xvfb, a private session
# bus and keyring and a fresh home, for MINUTES minutes; then counts the page's deaths. Not part of
# `make test`: it runs for minutes and counts instead of asserting.
#
#   tools/crash-hunt.sh [MINUTES]        (default 5; needs the debug build's nuvak-window-driver)
#
# The rendering is the program's own choice; to compare another, set it in the environment
# (WEBKIT_SKIA_GPU_PAINTING_THREADS=4 is the web engine's default on this machine's processors).
# Prints "deaths=N loads=M" and leaves the run's folder for a look.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MINUTES=${1:-5}
DRIVER=$ROOT/build/debug/nuvak-window-driver
[[ -x $DRIVER ]] || { echo "build nuvak-window-driver first (cmake --build --preset debug --target nuvak-window-driver)" >&2; exit 2; }

if [[ -z "${NUVAK_HUNT_ENV:-}" ]]; then
  export NUVAK_HUNT_ENV=1
  exec dbus-run-session -- "$0" "$@"
fi

RUN=$(mktemp -d /tmp/nuvak-crash-hunt.XXXXXX)
mkdir -p "$RUN/home" "$RUN/out" "$RUN/keyring/run"
chmod 0700 "$RUN/keyring/run"
printf 'nuvak-hunt\n' | env -u DISPLAY HOME="$RUN/keyring" XDG_DATA_HOME="$RUN/keyring/data" \
  XDG_RUNTIME_DIR="$RUN/keyring/run" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

for n in $(seq 150 199); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
APP_PID=
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
  kill "$XVFB_PID" 2>/dev/null
}
trap cleanup EXIT
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 1 100); do [[ -e /tmp/.X11-unix/X$DISPLAY_NUM ]] && break; sleep 0.1; done

HOME="$RUN/home" NO_AT_BRIDGE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
  NUVAK_DRIVER_SCRIPT="$ROOT/tests/shell/drivers/crash_hunt.js" NUVAK_DRIVER_OUT="$RUN/out" \
  NUVAK_DRIVER_PARAMS='{}' ASAN_OPTIONS=detect_leaks=0:report_globals=0 \
  UBSAN_OPTIONS=suppressions=$ROOT/tools/sanitizers/ubsan.supp \
  "$DRIVER" >"$RUN/stdout" 2>"$RUN/stderr" &
APP_PID=$!
sleep "$((MINUTES * 60))"
kill -TERM "$APP_PID" 2>/dev/null
wait "$APP_PID" 2>/dev/null
APP_PID=

# A death is the shell's line for it; a load is the walk's note at each start of the page.
deaths=$(cat "$RUN"/home/.local/state/nuvak/logs/* 2>/dev/null | grep -c 'sayfası .* yeniden yükleniyor')
loads=$(grep -c '"load"' "$RUN/out/notes.jsonl" 2>/dev/null)
echo "deaths=${deaths:-0} loads=${loads:-0} minutes=$MINUTES run=$RUN"
