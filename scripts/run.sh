#!/usr/bin/env bash
# Starts the application from the release build, with the stand-in cloud service beside it on
# 127.0.0.1:8787 and the fake hospital system (HBYS) on 127.0.0.1:8788 (the addresses local
# builds use), so a new user can sign up, log in to the HBYS and watch consultations on a fresh
# machine, and is the same cloud user after the next start. The fake HBYS users are listed in
# README.md. The stand-in cloud sends no mail: it prints each one (the verification link) here.
#
#   scripts/run.sh [--cloud-port N] [--hbys-port N] [--headless EXE PAGES] [-- application args]
#
# --cloud-port and --hbys-port move the stand-ins to other ports. Tests only: --headless runs EXE
# (nuvak-headless) serving the folder PAGES (built for the stand-in cloud's address) in place of
# the window, with the fake HBYS as its HBYS address; it prints the address of its main page.
set -euo pipefail
cd "$(dirname "$0")/.."
APP=build/release/nuvak
CLOUD_PORT=8787
HBYS_PORT=8788
HEADLESS=
PAGES=
while (($#)); do
  case "$1" in
    --cloud-port) CLOUD_PORT=$2; shift 2 ;;
    --hbys-port) HBYS_PORT=$2; shift 2 ;;
    --headless) HEADLESS=$2; PAGES=$3; shift 3 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

# Without a session bus there is no keychain, and every key step would fail. Start a private bus
# with an unlocked keyring of its own, kept under the application folder, for this run.
BUS_PID=
APP_PID=
PIDS=()
cleanup() {
  set +e  # every step runs, whatever the one before it answered
  # The application first, and waited for: it ends its engine and writes its last state while
  # the keyring is still there.
  if [[ -n "$APP_PID" ]]; then
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
  fi
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [[ -n "$BUS_PID" ]] && kill "$BUS_PID" 2>/dev/null  # the keyring daemon leaves with its bus
  true
}
trap cleanup EXIT
# A quit by the user (Ctrl+C in the terminal, or a TERM) is no failure: the application ends as it
# does when its window is closed, and the script answers 0 once it is gone.
USER_QUIT=0
trap 'USER_QUIT=1' INT
trap 'exit 0' TERM
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]] &&
   command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  KEYRING_HOME="${XDG_DATA_HOME:-$HOME/.local/share}/nuvak/keyring"
  mkdir -p "$KEYRING_HOME/data" "$KEYRING_HOME/run"
  chmod 0700 "$KEYRING_HOME" "$KEYRING_HOME/run"
  BUS_INFO=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null || true)
  if [[ -n "$BUS_INFO" ]]; then
    export DBUS_SESSION_BUS_ADDRESS="${BUS_INFO%%$'\n'*}"
    BUS_PID="${BUS_INFO##*$'\n'}"
    # The keyring has no password of its own: the folder's permissions are its protection.
    printf '\n' | env -u DISPLAY -u WAYLAND_DISPLAY HOME="$KEYRING_HOME" \
      XDG_DATA_HOME="$KEYRING_HOME/data" XDG_RUNTIME_DIR="$KEYRING_HOME/run" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    echo "No session bus found; started a private one with an unlocked keyring in $KEYRING_HOME." >&2
  fi
fi

# Each stand-in's stdin is a pipe from this script: when the script ends, the stand-in ends too.
if [[ -f testing/cloud/server.mjs ]]; then
  # Its state lives in one file of the application folder, so accounts, sessions and wallets
  # survive a restart; its control API is off, so only tests can change that state. Of its
  # output only the mails it would send come through, one line each.
  APP_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/nuvak"
  mkdir -p -m 0700 "$APP_DIR"
  exec {CLOUD_IN}> >(exec node testing/cloud/server.mjs --port "$CLOUD_PORT" --max-lifetime 86400 \
    --state "$APP_DIR/cloud-standin.json" --no-control > >(grep --line-buffered '^MAIL '))
  PIDS+=($!)
fi
if [[ -f engine/hbys/server.cjs ]]; then
  exec {HBYS_IN}> >(exec node engine/hbys/server.cjs --port "$HBYS_PORT" --max-lifetime 86400 --demo >/dev/null)
  PIDS+=($!)
fi

STATUS=0
if [[ -n "$HEADLESS" ]]; then
  "$HEADLESS" --port 0 --print-url --test-pages "$PAGES" --cloud-origin "http://127.0.0.1:$CLOUD_PORT" \
    --hbys-url "http://127.0.0.1:$HBYS_PORT/" "$@" &
  APP_PID=$!
  wait "$APP_PID" || STATUS=$?
elif [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset). Run 'make run' in a desktop" >&2
    echo "session, or install xvfb and run it under a virtual display: xvfb-run -a $APP" >&2
    exit 1
  fi
  echo "No display found; starting the application under a virtual X display (xvfb-run -a $APP)." >&2
  echo "Nothing is shown on screen; run 'make run' in a desktop session to see the window." >&2
  [[ -t 0 ]] && set -m  # as below
  xvfb-run -a "$APP" "$@" || STATUS=$?
  set +m
  ((STATUS == 128 + 2)) && USER_QUIT=1
else
  # At a terminal the application runs as a job of its own that holds the terminal: its Ctrl+C
  # reaches the application alone, which ends as asked, and not `make` above this script, which
  # would die of it and leave the shell a failure (status 130) for a quit.
  [[ -t 0 ]] && set -m
  "$APP" "$@" || STATUS=$?
  set +m
  ((STATUS == 128 + 2)) && USER_QUIT=1
fi
# The terminal's Ctrl+C reaches the application too, which ends as asked; whatever it answered
# then, the user's quit is not reported as a failure.
((USER_QUIT)) && exit 0
exit "$STATUS"
