#!/usr/bin/env bash
# Starts the application from the release build, with the stand-in cloud service beside it on
# 127.0.0.1:8787 and the fake hospital system (HBYS) on 127.0.0.1:8788 (the addresses local
# builds use), so a new user can sign up, log in to the HBYS and watch consultations on a fresh
# machine, and is the same cloud user after the next start. The fake HBYS users are listed in
# README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
APP=build/release/nuvak

# Without a session bus there is no keychain, and every key step would fail. Start a private bus
# with an unlocked keyring of its own, kept under the application folder, for this run.
BUS_PID=
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [[ -n "$BUS_PID" ]] && kill "$BUS_PID" 2>/dev/null  # the keyring daemon leaves with its bus
  true
}
trap cleanup EXIT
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
  # survive a restart; its control API is off, so only tests can change that state.
  APP_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/nuvak"
  mkdir -p -m 0700 "$APP_DIR"
  exec {CLOUD_IN}> >(node testing/cloud/server.mjs --port 8787 --max-lifetime 86400 \
    --state "$APP_DIR/cloud-standin.json" --no-control >/dev/null)
  PIDS+=($!)
fi
if [[ -f engine/hbys/server.cjs ]]; then
  exec {HBYS_IN}> >(node engine/hbys/server.cjs --port 8788 --max-lifetime 86400 --demo >/dev/null)
  PIDS+=($!)
fi

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset). Run 'make run' in a desktop" >&2
    echo "session, or install xvfb and run it under a virtual display: xvfb-run -a $APP" >&2
    exit 1
  fi
  echo "No display found; starting the application under a virtual X display (xvfb-run -a $APP)." >&2
  echo "Nothing is shown on screen; run 'make run' in a desktop session to see the window." >&2
  xvfb-run -a "$APP" "$@"
else
  "$APP" "$@"
fi
