#!/usr/bin/env bash
# Passes when the probe's sanitizer report names the probe's source file and line.
# Usage: sanitizer_report_test.sh <probe>
set -uo pipefail
report=$("$1" 2>&1)
if grep -Eq '#0 .* in main .*sanitizer_report_probe\.cpp:[0-9]+' <<<"$report"; then
  echo "sanitizer_report_names_the_line: the report names the fault's line"
else
  echo "FAIL: the sanitizer's report does not name the fault's file and line:"
  echo "$report" | head -20
  exit 1
fi
