#!/bin/sh
# Formats every C++ source of the repository with clang-format (.clang-format), or with
# --check only reports the places that differ and fails when there are any (what CI runs).
set -e
case "${1:-}" in
  -h|--help) echo "usage: format.sh [--check]"; exit 0 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = "--check" ]; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
else
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i
fi
