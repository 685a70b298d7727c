#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine. Idempotent: a second
# run only checks and returns quickly.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  # build (libclang-rt-dev: the libFuzzer runtime of the fuzz target)
  build-essential cmake ninja-build ccache pkg-config git clang-format libclang-rt-dev
  # clang-tidy-16: the first of Debian 12's clang-tidy that reads std::expected of GCC 12; clang-16
  # preprocesses for its cache (scripts/tidy.py)
  clang-tidy-16 clang-16
  # native libraries
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libssl-dev libargon2-dev libsqlite3-dev
  libsqlitecpp-dev libpcre2-dev libicu-dev libcurl4-openssl-dev libarchive-dev libbrotli-dev brotli
  libpng-dev libsecret-1-dev libsystemd-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libhowardhinnant-date-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # run time and tests
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin chromium gstreamer1.0-plugins-good
  gstreamer1.0-plugins-base xdg-utils imagemagick python3-dbusmock minisign sox lame
  webkit2gtk-driver nodejs npm sqlite3 python3
  # a font with the symbols the interface writes as text (the power sign of "⏻ Çıkış Yap")
  fonts-symbola
  # the fonts a doctor's desktop has (they come with printing): fontconfig gives them for the
  # page's "Arial", and the window's tests draw with them
  fonts-urw-base35
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # npm may come with a Node.js that was installed outside Debian's packages.
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node packages of each JavaScript part, installed from their lock files.
for dir in web engine testing/cloud; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.bootstrap-stamp"
    if [[ ! -f "$stamp" || "$dir/package-lock.json" -nt "$stamp" ]]; then
      echo "bootstrap: npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      mkdir -p "$dir/node_modules" && touch "$stamp"
    fi
  fi
done
