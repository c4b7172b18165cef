#!/usr/bin/env bash
# Builds everything and runs every test: C++ units, integration and end-to-end tests (the fuzz corpora
# among the units), clang-tidy over what changed since its last whole-tree pass, the units and
# integration tests again under the address and undefined-behaviour sanitizers, the fuzz targets built
# with clang and run over their corpora, the web UI's unit and screen tests. Run from a fresh Debian 12
# machine; it installs what it needs.
#
# --spare-disk (what CI passes): each build folder's programs and objects go once its tests have passed,
# since a clean machine's disk may hold no more than one build at a time. Its artifacts and test logs
# stay; a failing stage keeps everything.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
spare_disk=0
case "${1:-}" in
  "") ;;
  --spare-disk) spare_disk=1 ;;
  *)
    echo "usage: scripts/test.sh [--spare-disk]" >&2
    exit 2
    ;;
esac

tested=()
# say_skipped: each test of the stages run so far that skipped itself, with the reason it gave
# (scripts/skipped_checks.awk), as a case that needs root or a facility this machine lacks does.
say_skipped() {
  local folder log
  for folder in "${tested[@]}"; do
    log=$folder/Testing/Temporary/LastTest.log
    [ -f "$log" ] && awk -v build="$folder" -f scripts/skipped_checks.awk "$log" | cut -c1-400
  done
  return 0
}

# run_tests <build folder> <ctest switches>: ctest, and when it fails, the tests skipped so far and each
# failed test in short as the run's last lines (scripts/failed_checks.awk), so a log kept only by its end
# still says why.
run_tests() {
  local folder=$1
  shift
  tested+=("$folder")
  ctest "$@" && return 0
  local status=$?
  local log=$folder/Testing/Temporary/LastTest.log
  if [ -f "$log" ]; then
    local skipped
    skipped=$(say_skipped)
    [ -z "$skipped" ] || printf '== the tests that did not run here, each with its reason\n%s\n' "$skipped"
    echo "== the failed tests, in short"
    awk -f scripts/failed_checks.awk "$log" | cut -c1-400 | tail -n 20
  fi
  return "$status"
}

let_go_of() {
  [ "$spare_disk" = 1 ] || return 0
  find "$1" -mindepth 1 -maxdepth 1 ! -name artifacts ! -name Testing -exec rm -rf {} +
}

bash scripts/setup.sh
source scripts/env.sh

echo "== C++: format"
bash scripts/check_style.sh

if [ -f ui/package.json ]; then
  echo "== web UI: lint, build and unit tests"
  (cd ui && npm run lint && npm run build && npm test)
fi

echo "== C++: build"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"

# A pass over the whole tree takes about a quarter of an hour of two cores: the tree was clean at the
# commit in scripts/tidy-base (`scripts/tidy.sh --record` moves it), so what changed since is checked.
echo "== C++: clang-tidy over the sources changed since $(cat scripts/tidy-base)"
bash scripts/tidy.sh --since "$(cat scripts/tidy-base)"

echo "== C++: tests"
run_tests build --preset default -j"$jobs"
let_go_of build

echo "== C++: unit and integration tests under ASan and UBSan (asan preset)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
run_tests build-asan --preset asan -j"$jobs"
let_go_of build-asan

# Built so the preset cannot rot (clang refuses what g++ lets through); fuzzing itself is for a
# developer's machine. Through ccache a rebuild with few changes takes seconds (cold: some twelve
# minutes of two cores).
echo "== fuzz targets (fuzz preset, clang): build and replay their corpora"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target fuzz_targets
bash tests/fuzz/run_corpora.sh build-fuzz
let_go_of build-fuzz

echo "== the real client against loopback servers (e2e preset)"
cmake --preset e2e >/dev/null
cmake --build --preset e2e -j"$jobs" --target test_real_client
run_tests build-e2e --test-dir build-e2e -L real_client --output-on-failure
let_go_of build-e2e

if [ -f ui/package.json ] && grep -q '"test:screens"' ui/package.json; then
  echo "== web UI: screens"
  (cd ui && npm run test:screens)
fi
skipped=$(say_skipped)
if [ -z "$skipped" ]; then
  echo "== all tests passed"
else
  echo "== all tests passed but these, which did not run here, each with its reason:"
  echo "$skipped"
fi
