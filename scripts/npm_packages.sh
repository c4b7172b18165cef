#!/usr/bin/env bash
# Installs a folder's npm packages (the web UI's, or the project's own Node in scripts/node) into its
# node_modules when they are missing or were installed from another lock file; otherwise does nothing,
# so the scripts start offline once set up (`npm ci` empties node_modules before fetching everything
# again). The lock file's hash is kept in a stamp inside node_modules, which goes with the packages it
# describes. Usage: npm_packages.sh <folder>
set -euo pipefail
cd "$1"
[ -f package.json ] || exit 0

lock=package-lock.json
[ -f "$lock" ] || lock=package.json
stamp=node_modules/.velmora-lock-sha256
wanted=$(sha256sum "$lock" | cut -d' ' -f1)
if [ -d node_modules ] && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then exit 0; fi

if [ "$lock" = package-lock.json ]; then
  npm ci --no-audit --no-fund
else
  npm install --no-audit --no-fund
fi
printf '%s\n' "$wanted" >"$stamp"
