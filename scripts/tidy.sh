#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) against the default build's compile commands; run it after
# building the default preset (the sources include generated headers). About seven CPU-seconds a file.
#   scripts/tidy.sh               every source of src/ and tools/ (the whole tree);
#   scripts/tidy.sh --since REV   the sources changed since commit REV, committed or not, and for each
#                                 changed header a source that includes it (its own, else the first
#                                 found); when this clone lacks REV, those of the last commit;
#   scripts/tidy.sh --record      the whole tree, and when it is clean and nothing under src/ or tools/
#                                 is left uncommitted, writes HEAD to scripts/tidy-base: the test
#                                 command checks what changed since then;
#   scripts/tidy.sh FILE...       the given sources.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || cmake --preset default >/dev/null

all_sources() { git ls-files 'src/*.cpp' 'tools/*.cpp'; }

in_build() { grep -qF "\"file\": \"$PWD/$1\"" build/compile_commands.json; }

# A source that sees the header's declarations: its own .cpp, else one that includes it, directly or
# through other headers.
includer() {
  local header=$1 depth=${2:-0} own=${1%.hpp}.cpp written where candidate found
  if [ -f "$own" ] && in_build "$own"; then
    echo "$own"
    return
  fi
  # Sources of src/ include from src/; a tool includes its own headers by their bare name.
  case $header in
    src/*) written=${header#src/} where=src ;;
    *) written=$(basename "$header") where=$(dirname "$header") ;;
  esac
  while read -r candidate; do
    case $candidate in
      *.cpp) in_build "$candidate" && found=$candidate ;;
      *) [ "$depth" -lt 4 ] && found=$(includer "$candidate" $((depth + 1))) ;;
    esac
    if [ -n "${found:-}" ]; then
      echo "$found"
      return
    fi
  done < <(git grep -lF "#include \"$written\"" -- "$where/*.cpp" "$where/*.hpp" || true)
}

changed_sources() {
  local base=$1 file
  if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
    echo "tidy: $base is not in this clone; checking the last commit's changes" >&2
    base=HEAD^
    if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
      all_sources
      return
    fi
  fi
  {
    git diff --name-only --diff-filter=d "$base" -- 'src/*' 'tools/*'
    git ls-files --others --exclude-standard -- 'src/*' 'tools/*'
  } | while read -r file; do
    case $file in
      *.cpp) if in_build "$file"; then echo "$file"; fi ;;
      *.hpp) includer "$file" ;;
    esac
  done | sort -u
}

record=false
case ${1:-} in
  --since)
    mapfile -t files < <(changed_sources "${2:?usage: tidy.sh --since REV}")
    ;;
  --record)
    record=true
    mapfile -t files < <(all_sources)
    ;;
  "") mapfile -t files < <(all_sources) ;;
  *) files=("$@") ;;
esac

echo "tidy: ${#files[@]} sources"
if [ ${#files[@]} -gt 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P "$(nproc)" clang-tidy -p build --quiet 2>&1 |
    sed '/^[0-9]* warnings\? generated\.$/d'
fi

if $record; then
  if [ -n "$(git status --porcelain -- src tools)" ]; then
    echo "tidy: src/ or tools/ has uncommitted changes; scripts/tidy-base left as it is" >&2
    exit 1
  fi
  git rev-parse HEAD >scripts/tidy-base
  echo "tidy: the tree is clean at $(cat scripts/tidy-base); commit scripts/tidy-base"
fi
