#!/bin/sh
# Configures and builds one flavour of the tree:
#   build.sh <build-dir> [--target <name>] [cmake options...]
set -e
usage="usage: build.sh <build-dir> [--target <name>] [cmake options...]"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  ""|-*) echo "$usage" >&2; exit 1 ;;  # never a build folder named after an option
esac
dir=$1
shift
target=""
if [ "${1:-}" = "--target" ]; then
  target="--target $2"
  shift 2
fi
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  # Paths relative to the tree, so a fresh clone elsewhere (as CI makes) hits the cache.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "$0")/.." && pwd)}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja $launcher "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" $target
