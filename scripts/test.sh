#!/bin/sh
# Sets up, builds and runs every unit test of the native build.
set -e
case "${1:-}" in
  -h|--help) echo "usage: test.sh   (no options)"; exit 0 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
