#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format 14 makes of it with the
# repository's .clang-format. The version is pinned: another clang-format
# formats some constructs differently. `scripts/check_format.sh --fix` reformats.
set -euo pipefail
cd "$(dirname "$0")/.."

FORMAT=clang-format-14
mapfile -t files < <(find simple_main.cpp src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
if [ "${1:-}" = "--fix" ]; then
  "$FORMAT" -i "${files[@]}"
  exit 0
fi
if ! "$FORMAT" --dry-run --Werror "${files[@]}"; then
  echo "format: the files above differ from $FORMAT's layout; run scripts/check_format.sh --fix"
  exit 1
fi
echo "format: ${#files[@]} files as $FORMAT lays them out"
