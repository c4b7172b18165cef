#!/usr/bin/env bash
# Builds the client and its stand-in core into build/, the web UI first when it changed; on a tree that
# has not changed since the last build, nothing is built, compressed or linked. Run after set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
bash scripts/build_page.sh
cmake --preset default >/dev/null
# The stand-in core is built into build/src/app/binaries/, where the client looks for its core; a real
# core put beside the executable (build/src/app/xray) is found first.
cmake --build --preset default -j"$(nproc)" --target velmora xray
