#!/usr/bin/env bash
# Builds the web pages into web/dist, unless web/dist was built from the same inputs: every file
# of web/ (sources, configuration, lock file, the generated sounds) but the installed packages and
# the build outputs, the Node version and the VITE_ settings of the environment. Pages built from
# unchanged inputs are left as they are, so the program that embeds them is neither re-embedded
# nor relinked on the next start.
set -euo pipefail
cd "$(dirname "$0")/../web"
[[ -f package.json ]] || exit 0
# Kept beside the installed packages: a fresh install builds again, and nothing in dist/ (which
# the program embeds) is not a page.
stamp=node_modules/.web-build-inputs

inputs() {
  node --version
  env | grep '^VITE_' | LC_ALL=C sort || true
  find . \( -path ./node_modules -o -path ./dist -o -path './dist-*' \) -prune -o -type f -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum
}

before=$(inputs | sha256sum)
if [[ -f dist/index.html && -f "$stamp" && "$(cat "$stamp")" == "$before" ]]; then
  exit 0
fi
rm -f "$stamp"
# One line of progress; the build itself prints only warnings and errors.
echo "web: building the pages into web/dist..."
npm run --silent build
# Taken again after the build: the build makes the sounds it embeds.
inputs | sha256sum >"$stamp"
