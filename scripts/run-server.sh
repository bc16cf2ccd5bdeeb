#!/bin/sh
# Sets up, builds and starts the server from the repository folder, where its
# relaykeeper-config.xml lies. The server detaches; its log goes where the file says.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" --target relaykeeper
cd "$root"
# The sample configuration logs to ./log and serves ./vod.
mkdir -p log vod
exec "$root/build/server/relaykeeper"
