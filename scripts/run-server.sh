#!/bin/sh
# Sets up, builds and starts the server. It runs in the folder run/, which starts with a
# copy of the sample relaykeeper-config.xml (the server rewrites its own copy when settings
# change) and the log and vod folders that file names. The server detaches.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" --target relaykeeper
mkdir -p "$root/run/log" "$root/run/vod"
[ -f "$root/run/relaykeeper-config.xml" ] || cp "$root/relaykeeper-config.xml" "$root/run/"
cd "$root/run"
exec "$root/build/server/relaykeeper"
