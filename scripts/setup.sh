#!/usr/bin/env bash
# Installs every Debian and npm dependency the project needs. Safe to run again.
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
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash scripts/ui_packages.sh
