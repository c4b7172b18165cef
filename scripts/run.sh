#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -f ui/package.json ]; then (cd ui && npm run build); fi
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target velmora xray
exec ./build/src/app/velmora "$@"
