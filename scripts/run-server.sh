#!/bin/sh
# Sets up, builds and starts the server. It runs in the folder run/, which starts with a
# copy of the sample relaykeeper-config.xml (the server rewrites its own copy when settings
# change), the log and vod folders that file names, and a generated demo stream in vod/ so
# there is something to play. The server detaches and writes its process id to
# run/relaykeeper.pid; stop it with kill $(cat run/relaykeeper.pid) (SIGTERM).
set -e
case "${1:-}" in
  -h|--help) echo 'usage: run-server.sh   (no options; stop the server with kill $(cat run/relaykeeper.pid))'; exit 0 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" --target relaykeeper
"$root/scripts/build.sh" "$root/build" --target rk_make_demo
mkdir -p "$root/run/log" "$root/run/vod"
[ -f "$root/run/relaykeeper-config.xml" ] || cp "$root/relaykeeper-config.xml" "$root/run/"
[ -f "$root/run/vod/demo.ts" ] || "$root/build/tools/rk_make_demo" "$root/run/vod/demo.ts" 30
cd "$root/run"
"$root/build/server/relaykeeper"
echo "relaykeeper runs in $root/run; stop it with: kill \$(cat \"$root/run/relaykeeper.pid\")"
