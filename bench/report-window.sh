#!/usr/bin/env bash
# A run's report window in the real application under a virtual display: from the main window's
# window.create to the report's patients on screen, split where the time goes. The application
# (nuvak-window-driver: the program's start-up, commands and pages in the GTK shell) opens the
# report of a sealed run (the visit report's fixtures, laid with nuvak-fixture-tree) several times;
# each opening reports four moments, and the medians of the steps between them are printed:
#   window -> page start     the new window and its web process, up to the page's navigation
#   page start -> viewer     the app's script and the viewer's part load ("Yükleniyor..." shows)
#   viewer -> content        the run's files are read and the report is drawn ("Rapor yükleniyor...")
#   content -> painted       the frame that shows it
# Run by hand:
#   bench/report-window.sh [build dir, default build/release] [openings, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
OPENS=${2:-7}
for exe in nuvak-window-driver nuvak-fixture-tree; do
  [[ -x $BUILD/$exe ]] || { echo "missing $BUILD/$exe: build it first (cmake --build --preset release --target $exe)" >&2; exit 1; }
done
[[ -d web/node_modules/jiti ]] || { echo "missing web/node_modules: run scripts/bootstrap.sh" >&2; exit 1; }

if [[ -z "${NUVAK_BENCH_XVFB:-}" ]]; then
  export NUVAK_BENCH_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
# Its own session bus with an unlocked keyring, as scripts/run.sh gives the application.
if [[ -z "${NUVAK_BENCH_BUS:-}" ]]; then
  export NUVAK_BENCH_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1

WORK=$(mktemp -d)
APP_PID=
cleanup() {
  [[ -n "$APP_PID" ]] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
H=$WORK/home
mkdir "$H" "$H/data" "$H/state" "$H/config" "$H/cache" "$WORK/keyring" "$WORK/out"
chmod 0700 "$H" "$WORK/keyring"
export HOME=$H XDG_DATA_HOME=$H/data XDG_STATE_HOME=$H/state XDG_CONFIG_HOME=$H/config XDG_CACHE_HOME=$H/cache
printf '\n' | env -u DISPLAY HOME="$WORK/keyring" XDG_DATA_HOME="$WORK/keyring" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

# The run's sealed tree for one user, as the report's browser tests lay it.
USER_ID=u-bench
RUN_ID=$(node - "$USER_ID" <<'JS'
const { createJiti } = require(process.cwd() + "/web/node_modules/jiti");
const jiti = createJiti(process.cwd() + "/bench/report-window.sh");
jiti.import(process.cwd() + "/web/test/visitReportFixtures.ts").then((m) => {
  const files = m.fixtureTree(m.fixturePatients()).map((f) => ({
    user: process.argv[2],
    path: f.path,
    content: f.content,
    seal: f.path.startsWith(".index/") ? "plain" : "owner",
  }));
  require("fs").writeFileSync(process.env.HOME + "/../manifest.json", JSON.stringify({ files }));
  console.log(m.FIXTURE_RUN);
});
JS
)
"$BUILD/nuvak-fixture-tree" "$H" <"$WORK/manifest.json" >/dev/null

NUVAK_DRIVER_SCRIPT=$PWD/bench/support/report-window.js NUVAK_DRIVER_OUT=$WORK/out \
  NUVAK_DRIVER_PARAMS="{\"userId\":\"$USER_ID\",\"runId\":\"$RUN_ID\",\"opens\":$OPENS}" \
  "$BUILD/nuvak-window-driver" >"$WORK/app.log" 2>&1 &
APP_PID=$!

# Until the driver is done or has failed, or the program has ended.
NOTES=$WORK/out/notes.jsonl
while ! grep -q '"done"\|"failed"' "$NOTES" 2>/dev/null; do
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    echo "the application ended before the openings were done:" >&2
    tail -20 "$WORK/app.log" >&2
    exit 1
  fi
  sleep 0.5
done
if grep -q '"failed"' "$NOTES"; then
  echo "the driver failed:" >&2
  cat "$NOTES" >&2
  exit 1
fi

node - "$NOTES" <<'JS'
const lines = require("fs").readFileSync(process.argv[2], "utf8").trim().split("\n").map(JSON.parse);
const opens = lines.map((l) => l.note).filter((n) => n.marks);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const steps = [
  ["window -> page start", (o) => o.marks.pageStart - o.created],
  ["page start -> viewer", (o) => o.marks.viewer - o.marks.pageStart],
  ["viewer -> content", (o) => o.marks.content - o.marks.viewer],
  ["content -> painted", (o) => o.marks.painted - o.marks.content],
  ["window -> painted", (o) => o.marks.painted - o.created],
];
for (const [name, of] of steps) {
  const values = opens.map(of);
  console.log(`${name.padEnd(24)}${median(values).toFixed(0).padStart(8)} ms   (${values.map((v) => v.toFixed(0)).join(" ")})`);
}
console.log(`(medians of ${opens.length} openings; the first opening of a session is the first value)`);
JS
