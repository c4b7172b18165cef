#!/usr/bin/env bash
# Runs scripts/run.sh and scripts/test.sh in a copy of the tree whose set-up, builds and tools are fakes
# that log how they were called: every cmake call of both goes through ccache with the tree as its base
# folder and no folder hashing (so build/ and build-e2e/ share their entries), and every npm call is
# the project's own npm (scripts/node), not the machine's, with npm's check for a newer npm off. With
# --spare-disk, test.sh lets each build folder go once its tests have passed, keeping its artifacts, and
# keeps all of a failing stage, whose failed checks are the run's last lines. A test that skipped itself is named with its reason at the end
# of a passing run, and before the failed checks of a failing one.
# Usage: scripts_env_test.sh <source folder> <work folder>
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
tree=$work/tree
bin=$work/bin
log=$work/calls.log
mkdir -p "$tree/scripts/node/node_modules/.bin" "$tree/tests/fuzz" "$tree/ui/node_modules" "$tree/build/src/app" "$bin"
cp "$source_dir"/scripts/{run.sh,build.sh,build_page.sh,test.sh,env.sh,tidy-base,failed_checks.awk,skipped_checks.awk} \
  "$tree/scripts/"
for stub in scripts/setup.sh scripts/check_style.sh scripts/tidy.sh tests/fuzz/run_corpora.sh build/src/app/velmora; do
  printf '#!/usr/bin/env bash\n' >"$tree/$stub"
  chmod +x "$tree/$stub"
done
echo '{"scripts":{"test:screens":""}}' >"$tree/ui/package.json"

# fake <path> <name>: a program that logs its name, arguments and the compiler cache it was given.
fake() {
  cat >"$1" <<FAKE
#!/usr/bin/env bash
echo "$2 \$* notifier=\${npm_config_update_notifier:-} | launcher=\${CMAKE_C_COMPILER_LAUNCHER:-}/\${CMAKE_CXX_COMPILER_LAUNCHER:-} base=\${CCACHE_BASEDIR:-} nohash=\${CCACHE_NOHASHDIR:-}" >>"$log"
FAKE
  chmod +x "$1"
}
fake "$bin/cmake" cmake
fake "$bin/ctest" ctest
fake "$bin/ccache" ccache
fake "$bin/npm" machine-npm
fake "$tree/scripts/node/node_modules/.bin/npm" project-npm
# The project's npm also leaves a page in the folder a build names, and its node tells its version.
cat >>"$tree/scripts/node/node_modules/.bin/npm" <<'FAKE'
while [ $# -gt 0 ]; do
  [ "$1" = --outDir ] && mkdir -p "$2" && echo page >"$2/index.html"
  shift
done
FAKE
printf '#!/usr/bin/env bash\necho v24.0.0\n' >"$tree/scripts/node/node_modules/.bin/node"
chmod +x "$tree/scripts/node/node_modules/.bin/node"

failures=0
for script in run.sh test.sh; do
  : >"$log"
  if ! env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER -u CCACHE_BASEDIR -u CCACHE_NOHASHDIR \
      -u npm_config_update_notifier PATH="$bin:/usr/bin:/bin" bash "$tree/scripts/$script" >/dev/null 2>&1; then
    echo "FAIL: $script failed"
    failures=$((failures + 1))
  fi
  want="launcher=ccache/ccache base=$tree nohash=1"
  if ! grep -q '^cmake --preset' "$log"; then
    echo "FAIL: $script configured nothing"
    failures=$((failures + 1))
  fi
  while IFS= read -r call; do
    case "$call" in
      cmake*"| $want" | ctest* | project-npm*" notifier=false | "*) ;;
      *)
        echo "FAIL: $script: $call (expected cmake with $want, or the project's npm without its update check)"
        failures=$((failures + 1))
        ;;
    esac
  done <"$log"
done
builds="build build-asan build-fuzz build-e2e"
# fill: each build folder holds a program, a screenshot and a test log.
fill() {
  for folder in $builds; do
    mkdir -p "$tree/$folder/artifacts" "$tree/$folder/Testing"
    touch "$tree/$folder/program" "$tree/$folder/artifacts/shot.png" "$tree/$folder/Testing/LastTest.log"
  done
}
# expect_programs <description> <folders whose program must be left>
expect_programs() {
  for folder in $builds; do
    [ -e "$tree/$folder/artifacts/shot.png" ] && [ -e "$tree/$folder/Testing/LastTest.log" ] ||
      { echo "FAIL: $1: $folder lost its artifacts or test logs"; failures=$((failures + 1)); }
    case " $2 " in
      *" $folder "*) [ -e "$tree/$folder/program" ] || { echo "FAIL: $1: $folder lost its program"; failures=$((failures + 1)); } ;;
      *) [ ! -e "$tree/$folder/program" ] || { echo "FAIL: $1: $folder kept its program"; failures=$((failures + 1)); } ;;
    esac
  done
}
run_test_sh() { PATH="$bin:/usr/bin:/bin" bash "$tree/scripts/test.sh" "$@" >/dev/null 2>&1; }

fill
run_test_sh || true
expect_programs "test.sh" "$builds"
run_test_sh --spare-disk || true
expect_programs "test.sh --spare-disk" ""
if run_test_sh --spare; then
  echo "FAIL: test.sh took an unknown switch"
  failures=$((failures + 1))
fi
# Two stages pass with a test that skipped itself, as ctest logs GoogleTest's report, among others.
cat >"$bin/skipping-ctest" <<'FAKE'
#!/usr/bin/env bash
case " $* " in
  *" default "*) folder=build reason="needs root to act as another user" ;;
  *" build-e2e "*) folder=build-e2e reason="" ;;
  *) exit 0 ;;
esac
mkdir -p $folder/Testing/Temporary
cat >$folder/Testing/Temporary/LastTest.log <<LOG
1/2 Testing: Peers.OfAnotherUser
1/2 Test: Peers.OfAnotherUser
Output:
----------------------------------------------------------
[ RUN      ] Peers.OfAnotherUser
/src/tests/unit/peers_test.cpp:7: Skipped
$reason

[  SKIPPED ] Peers.OfAnotherUser (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Peers.OfAnotherUser
<end of output>
Test time =   0.01 sec
----------------------------------------------------------
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
2/2 Testing: Peers.OfTheSameUser
2/2 Test: Peers.OfTheSameUser
Output:
----------------------------------------------------------
[ RUN      ] Peers.OfTheSameUser
[       OK ] Peers.OfTheSameUser (3 ms)
<end of output>
Test time =   0.02 sec
----------------------------------------------------------
Test Passed.
LOG
FAKE
chmod +x "$bin/skipping-ctest"
cp "$bin/skipping-ctest" "$bin/ctest"
fill
output=$(PATH="$bin:/usr/bin:/bin" bash "$tree/scripts/test.sh" 2>&1) || {
  echo "FAIL: test.sh failed with skipped tests"
  failures=$((failures + 1))
}
want_last="== all tests passed but these, which did not run here, each with its reason:
build: Peers.OfAnotherUser: needs root to act as another user
build-e2e: Peers.OfAnotherUser: (no reason given)"
if [ "$(tail -n 3 <<<"$output")" != "$want_last" ]; then
  echo "FAIL: a passing run does not end with the tests that skipped themselves; its last lines:"
  tail -n 3 <<<"$output"
  failures=$((failures + 1))
fi

fill
# The sanitizer stage fails: one test with a failed check, as ctest logs GoogleTest's report, and
# one that crashed after its checks had passed.
cat >"$bin/ctest" <<'FAKE'
#!/usr/bin/env bash
[[ " $* " != *" asan "* ]] && exec skipping-ctest "$@"
mkdir -p build-asan/Testing/Temporary
cat >build-asan/Testing/Temporary/LastTest.log <<'LOG'
1/2 Testing: store_units
1/2 Test: store_units
Output:
----------------------------------------------------------
[ RUN      ] Store.KeepsItsValue
[       OK ] Store.KeepsItsValue (1 ms)
[ RUN      ] Store.SavesTwice
/src/tests/unit/store_test.cpp:42: Failure
Expected equality of these values:
  saved
    Which is: 1
  2

[  FAILED  ] Store.SavesTwice (2 ms)
 1 FAILED TEST
<end of output>
Test time =   0.05 sec
----------------------------------------------------------
Test Failed.
2/2 Testing: client_e2e
2/2 Test: client_e2e
Output:
----------------------------------------------------------
[  PASSED  ] 5 tests.
<end of output>
Test time =  15.92 sec
----------------------------------------------------------
Test Failed.
LOG
exit 8
FAKE
if output=$(PATH="$bin:/usr/bin:/bin" bash "$tree/scripts/test.sh" --spare-disk 2>&1); then
  echo "FAIL: test.sh --spare-disk passed a failing stage"
  failures=$((failures + 1))
fi
expect_programs "test.sh --spare-disk, the sanitizer stage failing" "build-asan build-fuzz build-e2e"
want_last="Store.SavesTwice store_test.cpp:42: | Expected equality of these values: |   saved |     Which is: 1 |   2
store_units failed after 0.05 s; its output ended with:  1 FAILED TEST
client_e2e failed after 15.92 s; its output ended with: [  PASSED  ] 5 tests."
if [ "$(tail -n 3 <<<"$output")" != "$want_last" ]; then
  echo "FAIL: a failed stage does not end with its failed tests in short; its last lines:"
  tail -n 3 <<<"$output"
  failures=$((failures + 1))
fi
want_skipped="== the tests that did not run here, each with its reason
build: Peers.OfAnotherUser: needs root to act as another user
== the failed tests, in short"
if [[ "$output" != *"$want_skipped"* ]]; then
  echo "FAIL: a failed stage does not name the tests skipped before it"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "scripts_env: run.sh and test.sh both build through ccache and use the project's npm, its update check off; --spare-disk lets passed builds go; skipped tests are named"
exit "$failures"
