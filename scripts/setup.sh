#!/usr/bin/env bash
# Installs every Debian and npm dependency the project needs. Safe to run again; once everything is in,
# it does nothing and needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build ccache pkg-config g++ clang clang-format clang-tidy libclang-rt-14-dev
  libboost1.81-dev libssl-dev nlohmann-json3-dev libsodium-dev libicu-dev
  libbrotli-dev brotli libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  minisign openssl xvfb xauth imagemagick chromium dbus-daemon fonts-noto-cjk
  procps iproute2 xdotool x11-utils at-spi2-core
)

missing=()
# Any npm (Debian's runs on its Node 18) fetches the project's own Node once; the page's tool chain
# then runs on that one.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # A user who is not root installs the packages through sudo, which is all the scripts use it for.
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup: install them as root (apt-get install ${missing[*]}), or install sudo, then run this again" >&2
      exit 1
    fi
    echo "setup: installing the missing Debian packages with sudo: ${missing[*]}"
    as_root=(sudo)
  fi
  # sudo hands the command none of the caller's environment: the front end is named on its command line.
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm that fetches the project's Node may run on an older Node than npm's own packages ask for
# (Debian's runs on 18): its engine warnings are about a Node that never runs them, so only errors show.
npm_config_loglevel=error bash scripts/npm_packages.sh scripts/node
source scripts/env.sh
bash scripts/npm_packages.sh ui
