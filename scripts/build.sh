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
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja $launcher "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" $target
