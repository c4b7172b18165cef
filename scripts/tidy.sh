#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the given C++ files, or over every source of src/
# and tools/ when none is given, against the default build's compile commands. Too slow for the test
# command on two cores (about ten seconds a file); run it on what a change touches.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || cmake --preset default >/dev/null
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
else
  files=("$@")
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P "$(nproc)" clang-tidy -p build --quiet
