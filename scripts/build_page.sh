#!/usr/bin/env bash
# Builds the web UI into ui/dist when anything it is built from changed since its last build here, and
# otherwise does nothing: every file of ui/ but its packages and outputs (its sources, lock file and
# build settings), resources/ (the page imports the native error texts from there), and the Node that
# builds it. A build goes to a folder of its own first, and only the files whose bytes changed are
# written into ui/dist, so an unchanged page never makes the C++ build compress, embed and link again.
# What was built from what is kept in a stamp inside ui/node_modules, which goes with the packages the
# page was built with. Run after scripts/env.sh is sourced.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f ui/package.json ] || exit 0

# sha_of_files <folder> [find's pruning...]: one hash over the paths and contents of a folder's files.
sha_of_files() {
  local folder=$1
  shift
  [ -d "$folder" ] || return 0
  (cd "$folder" && find . "$@" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) | sha256sum | cut -d' ' -f1
}
inputs_sha() {
  {
    node --version
    sha_of_files ui \( -path ./node_modules -o -path ./dist -o -path ./test-results -o -path ./playwright-report \) -prune -o
    sha_of_files resources
  } | sha256sum | cut -d' ' -f1
}

stamp=ui/node_modules/.velmora-page-sha256
inputs=$(inputs_sha)
if [ -f ui/dist/index.html ] && [ "$(cat "$stamp" 2>/dev/null)" = "$inputs $(sha_of_files ui/dist)" ]; then
  echo "web UI: unchanged since its last build"
  exit 0
fi

fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
(cd ui && npm run build -- --outDir "$fresh" --emptyOutDir)
[ -f "$fresh/index.html" ] || {
  echo "web UI: the build wrote no index.html" >&2
  exit 1
}
mkdir -p ui/dist
while IFS= read -r -d '' file; do
  if ! cmp -s "$fresh/$file" "ui/dist/$file"; then
    mkdir -p "$(dirname "ui/dist/$file")"
    cp "$fresh/$file" "ui/dist/$file"
  fi
done < <(cd "$fresh" && find . -type f -print0)
while IFS= read -r -d '' file; do
  [ -f "$fresh/$file" ] || rm -f "ui/dist/$file"
done < <(cd ui/dist && find . -type f -print0)
find ui/dist -mindepth 1 -type d -empty -delete
printf '%s %s\n' "$inputs" "$(sha_of_files ui/dist)" >"$stamp"
