#!/usr/bin/env bash
# Starts the application from the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
APP=build/release/nuvak
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found; starting the application under a virtual X display." >&2
  exec xvfb-run -a "$APP" "$@"
fi
exec "$APP" "$@"
