#!/usr/bin/env bash
# Replays every fuzz target of a build over its seed corpus; fails when a target crashes or a target
# has no corpus. Usage: tests/fuzz/run_corpora.sh <build-dir>
# Convention: the binary fuzz_<name> reads tests/fuzz/<area>/<name>_corpus/.
set -euo pipefail

build_dir=${1:?usage: run_corpora.sh <build-dir>}
fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mapfile -t targets < <(find "$build_dir" -type f -name 'fuzz_*' ! -name '*.*' -perm -u+x | sort)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "run_corpora: no fuzz targets under $build_dir" >&2
  exit 1
fi

passed=0
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  name=${name#fuzz_}
  corpus=$(find "$fuzz_root" -mindepth 2 -maxdepth 2 -type d -name "${name}_corpus" | head -n 1)
  if [[ -z $corpus ]]; then
    echo "run_corpora: no corpus folder ${name}_corpus for $target" >&2
    failed=$((failed + 1))
    continue
  fi
  mapfile -t inputs < <(find "$corpus" -type f | sort)
  if [[ ${#inputs[@]} -eq 0 ]]; then
    echo "run_corpora: $corpus is empty" >&2
    failed=$((failed + 1))
    continue
  fi
  if "$target" -runs=1 "${inputs[@]}" >"$build_dir/fuzz_${name}.log" 2>&1; then
    echo "run_corpora: fuzz_$name ok (${#inputs[@]} inputs)"
    passed=$((passed + 1))
  else
    echo "run_corpora: fuzz_$name FAILED; its output:" >&2
    tail -n 40 "$build_dir/fuzz_${name}.log" >&2
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
