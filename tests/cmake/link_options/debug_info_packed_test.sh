#!/usr/bin/env bash
# Passes when the program's .debug_info section is compressed, as readelf's section details say.
# Usage: debug_info_packed_test.sh <program>
set -euo pipefail
details=$(readelf -t -W "$1" | grep -A2 '\] \.debug_info$' || true)
if [ -z "$details" ]; then
  echo "FAIL: $1 carries no debug information"
  exit 1
elif grep -q 'COMPRESSED' <<<"$details"; then
  echo "debug_info_packed: $1 carries its debug information compressed"
else
  echo "FAIL: $1 carries its debug information uncompressed"
  exit 1
fi
