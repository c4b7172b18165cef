#!/usr/bin/env bash
# Fails when a C++ source strays from .clang-format. Cheap (a few seconds), so the test command runs it
# before building; `clang-format -i FILE` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.ipp' | xargs -0 -n 32 -P "$(nproc)" clang-format --dry-run --Werror
