#!/usr/bin/env bash
# Passes when the user running the tests could make the full-device helper's folder where this build
# puts it by default (VELMORA_PROGRAM_FILES), as the helper stand-in makes it as the client's user.
# Usage: program_files_test.sh <the build's VELMORA_PROGRAM_FILES>
set -euo pipefail
folder=$1/velmora-helper
existing=$folder
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ ! -w "$existing" ] || [ ! -d "$existing" ]; then
  echo "FAIL: $folder cannot be made or written by user $(id -un): $existing is not a folder it may write"
  exit 1
fi
echo "build_settings: the helper's folder $folder can be made by user $(id -un)"
