# The environment the native tests run in, sourced by scripts/test.sh and scripts/tsan.sh once they
# run under a private session bus (dbus-run-session): an unlocked login keyring on that bus and a
# private X display, both private to the run and removed when the sourcing script exits.

# The keyring is made fresh in a folder of this run: the user's own keyring files (and a daemon
# already running for them) are never touched.
KEYRING_DIR=$(mktemp -d)
mkdir -m 0700 "$KEYRING_DIR/run"
trap 'rm -rf "$KEYRING_DIR"' EXIT
printf 'nuvak-test\n' | env -u DISPLAY HOME="$KEYRING_DIR" XDG_DATA_HOME="$KEYRING_DIR/data" \
  XDG_RUNTIME_DIR="$KEYRING_DIR/run" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

# A private X display for window tests.
if command -v Xvfb >/dev/null; then
  for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then DISPLAY_NUM=$n; break; fi
  done
  Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$DISPLAY_NUM"
  trap 'kill $XVFB_PID 2>/dev/null; rm -rf "$KEYRING_DIR"' EXIT
fi
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
