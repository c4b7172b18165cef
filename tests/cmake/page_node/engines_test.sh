#!/usr/bin/env bash
# The Node the scripts put first on PATH (scripts/env.sh) fits every package the page's lock file and
# the project's own Node folder install, whatever Node the machine has. Needs scripts/setup.sh run once.
# Usage: engines_test.sh <source folder>
set -euo pipefail
root=$1
source "$root/scripts/env.sh"
exec node "$(dirname "$0")/engines.mjs" "$root/ui" "$root/ui/package-lock.json" "$root/scripts/node/package-lock.json"
