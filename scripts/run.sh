#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/env.sh
if [ -f ui/package.json ]; then (cd ui && npm run build); fi
cmake --preset default >/dev/null
# The stand-in core is built into build/src/app/binaries/, where the client looks for its core; a real
# core put beside the executable (build/src/app/xray) is found first.
cmake --build --preset default -j"$(nproc)" --target velmora xray
exec ./build/src/app/velmora "$@"
