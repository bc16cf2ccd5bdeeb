#!/bin/sh
# Configures and builds one flavour of the tree:
#   build.sh <build-dir> [--target <name>] [cmake options...]
set -e
dir=$1
shift
target=""
if [ "${1:-}" = "--target" ]; then
  target="--target $2"
  shift 2
fi
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" $target
