#!/usr/bin/env bash
# scripts/build.sh, the build part of scripts/run.sh, in a copy of the tree: the first run builds the web
# UI and links the client; run again on the unchanged tree it builds no page and ninja has nothing to do;
# a page built again with the same output (by hand, or after a change that alters none of its files)
# compresses it again but links nothing; a changed error text in resources/ builds the page again. The
# copy compiles through the compiler cache the tree's own builds filled (paths relative to each tree), so
# only configuring and linking take long.
# Needs scripts/setup.sh run once. Usage: warm_build_test.sh <source folder> <work folder>
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
tree=$work/tree
mkdir -p "$tree/ui/node_modules"
tar -C "$root" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude=./artifacts \
  --exclude=./ui/node_modules --exclude=./ui/dist --exclude=./ui/test-results --exclude=./ui/playwright-report \
  --exclude=./scripts/node/node_modules -cf - . | tar -C "$tree" -xf -
# The packages are the tree's own, read through links; what the tools write beside them stays in the copy.
ln -s "$root/scripts/node/node_modules" "$tree/scripts/node/node_modules"
for entry in "$root"/ui/node_modules/* "$root"/ui/node_modules/.bin "$root"/ui/node_modules/.package-lock.json; do
  ln -s "$entry" "$tree/ui/node_modules/"
done

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
# build <name>: one run of the copy's scripts/build.sh, its output kept in <name>.log.
build() {
  env -u CCACHE_BASEDIR -u CCACHE_NOHASHDIR -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
    npm_config_cache="$work/npm-cache" bash "$tree/scripts/build.sh" >"$work/$1.log" 2>&1 || {
    echo "FAIL: $1: scripts/build.sh failed; its output ended with:"
    tail -n 20 "$work/$1.log"
    exit 1
  }
}
page_built() { grep -q 'built in' "$work/$1.log"; }
linked() { grep -q 'Linking CXX executable src/app/velmora$' "$work/$1.log"; }

build first
page_built first || fail "the first build built no page"
linked first || fail "the first build linked no client"

build again
page_built again && fail "a second build of an unchanged tree built the page again"
grep -qx 'ninja: no work to do.' "$work/again.log" || {
  fail "a second build of an unchanged tree had work to do:"
  grep -E '^\[[0-9]+/[0-9]+\]' "$work/again.log" | head -n 10
}

(source "$tree/scripts/env.sh" && cd "$tree/ui" && npm run build) >"$work/by-hand.log" 2>&1
build after-hand
linked after-hand && fail "a page built by hand with the same output linked the client again"

echo "a note beside the page's sources" >"$tree/ui/src/note.txt"
build after-note
page_built after-note || fail "a new file among the page's sources did not build the page again"
linked after-note && fail "a page whose output did not change linked the client again"

# The page shows the client's error texts from resources/: a changed one must reach it.
sed -i 's/Connect to see your account details\./Connect to see the account details./' "$tree/resources/error-texts.json"
grep -q 'Connect to see the account details\.' "$tree/resources/error-texts.json" || {
  echo "FAIL: the error text to change is not in resources/error-texts.json"
  exit 1
}
build after-text
page_built after-text || fail "a changed error text in resources/ did not build the page again"
grep -rqF 'Connect to see the account details.' "$tree/ui/dist" || fail "the page built after it lacks the changed error text"
linked after-text || fail "a changed error text did not link the client again"

[ "$failures" -eq 0 ] || exit 1
# The copy's build is a second client build beside the tree's own; its logs stay.
rm -rf "$tree"
echo "a warm build does nothing"
