#!/usr/bin/env bash
# Runs scripts/run.sh and scripts/test.sh in a copy of the tree whose set-up, builds and tools are fakes
# that log how they were called: every cmake call of both goes through ccache with the tree as its base
# folder and no folder hashing (so build/ and build-e2e/ share their entries), and every npm call is
# the project's own npm (scripts/node), not the machine's.
# Usage: scripts_env_test.sh <source folder> <work folder>
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
tree=$work/tree
bin=$work/bin
log=$work/calls.log
mkdir -p "$tree/scripts/node/node_modules/.bin" "$tree/tests/fuzz" "$tree/ui" "$tree/build/src/app" "$bin"
cp "$source_dir"/scripts/{run.sh,test.sh,env.sh,tidy-base} "$tree/scripts/"
for stub in scripts/setup.sh scripts/check_style.sh scripts/tidy.sh tests/fuzz/run_corpora.sh build/src/app/velmora; do
  printf '#!/usr/bin/env bash\n' >"$tree/$stub"
  chmod +x "$tree/$stub"
done
echo '{"scripts":{"test:screens":""}}' >"$tree/ui/package.json"

# fake <path> <name>: a program that logs its name, arguments and the compiler cache it was given.
fake() {
  cat >"$1" <<FAKE
#!/usr/bin/env bash
echo "$2 \$* | launcher=\${CMAKE_C_COMPILER_LAUNCHER:-}/\${CMAKE_CXX_COMPILER_LAUNCHER:-} base=\${CCACHE_BASEDIR:-} nohash=\${CCACHE_NOHASHDIR:-}" >>"$log"
FAKE
  chmod +x "$1"
}
fake "$bin/cmake" cmake
fake "$bin/ctest" ctest
fake "$bin/ccache" ccache
fake "$bin/npm" machine-npm
fake "$tree/scripts/node/node_modules/.bin/npm" project-npm

failures=0
for script in run.sh test.sh; do
  : >"$log"
  if ! env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER -u CCACHE_BASEDIR -u CCACHE_NOHASHDIR \
      PATH="$bin:/usr/bin:/bin" bash "$tree/scripts/$script" >/dev/null 2>&1; then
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
      cmake*"| $want" | ctest* | project-npm*) ;;
      *)
        echo "FAIL: $script: $call (expected cmake with $want, or the project's npm)"
        failures=$((failures + 1))
        ;;
    esac
  done <"$log"
done
[ "$failures" -eq 0 ] && echo "scripts_env: run.sh and test.sh both build through ccache and use the project's npm"
exit "$failures"
