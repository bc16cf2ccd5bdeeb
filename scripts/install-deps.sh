#!/bin/sh
# Installs what building and testing Relaykeeper needs on a Debian machine. Quick when all
# is there already.
set -e
case "${1:-}" in
  -h|--help) echo "usage: install-deps.sh [--all]   (--all: also the cross build, qemu and chromium)"; exit 0 ;;
esac

# clang and its runtimes (libFuzzer and the sanitizers: libclang-rt-dev) build the fuzz targets.
packages="g++ cmake ninja-build ccache libboost-dev googletest libgtest-dev libgmock-dev libbenchmark-dev curl libxml2-utils xsltproc clang libclang-rt-dev"
if [ "${1:-}" = "--all" ]; then
  # The sanitizer builds use g++'s own runtimes; the target build and the browser test add
  # these, and CI checks the format with clang-format.
  packages="$packages g++-mips-linux-gnu qemu-user chromium clang-format"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages:$missing; run this script as root to install them" >&2
  exit 1
fi
echo "install-deps: installing$missing"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
