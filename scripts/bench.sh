#!/bin/bash
# Benchmark of the whole server on this machine, in one run: builds an optimised server and
# the load receiver, starts the server in a temporary folder and prints one table whose
# figures are ratios against baselines measured in the same run.
#   bench.sh [--quick] [--window SECONDS] [--threads IO,VOD] [--keep]
# --quick: shorter windows and files (about 3 minutes instead of 8); --keep: leave the
# temporary folder (configuration, log, raw figures) in place and name it.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
window=10
io_threads=2
vod_threads=4
stream_seconds=90
download_mb=256
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) window=4; stream_seconds=40; download_mb=96 ;;
    --window) window=$2; shift ;;
    --keep) keep=1 ;;
    --threads) io_threads=${2%,*}; vod_threads=${2#*,}; shift ;;
    -h|--help) echo "usage: bench.sh [--quick] [--window SECONDS] [--threads IO,VOD] [--keep]"; exit 0 ;;
    *) echo "usage: bench.sh [--quick] [--window SECONDS] [--threads IO,VOD] [--keep]" >&2; exit 1 ;;
  esac
  shift
done

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- what it needs ----
"$root/scripts/install-deps.sh"
if ! command -v srt-live-transmit >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  echo "bench: installing srt-tools for the peer comparison"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends srt-tools \
    >/dev/null 2>&1 || echo "bench: srt-tools could not be installed; the peer is left out"
fi
build=$root/build-release
"$root/scripts/build.sh" "$build" --target relaykeeper -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target rk_make_demo rk_load_receiver >/dev/null
load=$build/tools/rk_load_receiver

work=$(mktemp -d /tmp/rk-bench.XXXXXX)
server_pid=""
peer_pids=()
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  for p in "${peer_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$keep" ]; then echo "bench: figures and log kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
mkdir -p "$work/vod" "$work/log" "$work/figures"
cd "$work"

# ---- what it serves ----
"$build/server/rk_make_demo" vod/stream8.ts "$stream_seconds" --kbps 8000
head -c $((download_mb << 20)) /dev/urandom >vod/download.bin
head -c 65536 /dev/urandom >vod/small.bin

free_port() {  # a port no UDP or TCP socket uses (read from /proc: no tool needed)
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    grep -qs "$(printf ':%04X ' "$p")" /proc/net/udp /proc/net/tcp /proc/net/udp6 \
      /proc/net/tcp6 || break
  done
  echo "$p"
}
udp_port=$(free_port)
web_port=$(free_port)
# The sample configuration's logging; threads as a machine with cores to spare is set up
# (--threads IO,VOD; the sample has one of each); room for 200 streams and the set-up
# churn; the largest download rate a session may be given (32767 packets/s of 1420 bytes).
cat >relaykeeper-config.xml <<EOF
<?xml version="1.0" encoding="utf-8"?>
<ID>bench</ID>
<LOGGING><LEVEL>2</LEVEL><FILE>./log</FILE></LOGGING>
<LIMITS><CLIENTS>300</CLIENTS><SOURCES>1</SOURCES><VODBITRATE>372238</VODBITRATE></LIMITS>
<THREADS><IO>$io_threads</IO><SERVER>1</SERVER><VOD>$vod_threads</VOD></THREADS>
<PUBLIC-INTERFACE><PORT>$udp_port</PORT><LOCAL-IP></LOCAL-IP></PUBLIC-INTERFACE>
<VOD><PATH>./vod</PATH><ALLOW>3</ALLOW></VOD>
<QOS><LATENCY>8000</LATENCY></QOS>
<WEBSERVER><PORT>$web_port</PORT><IP>127.0.0.1</IP><PASS>8613</PASS><ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>
EOF

# Each group of measurements gets a server of its own: the server remembers the packet
# rate each client address ended with, and every session here comes from 127.0.0.1.
start_server() {  # [cpu list]
  rm -f log/*
  if [ -n "$1" ]; then taskset -c "$1" "$build/server/relaykeeper"; else "$build/server/relaykeeper"; fi
  server_pid=""
  for _ in $(seq 100); do
    server_pid=$(sed -n 's/.*running as process \([0-9]*\).*/\1/p' log/* 2>/dev/null | tail -1)
    [ -n "$server_pid" ] && break
    sleep 0.1
  done
  [ -n "$server_pid" ] || { echo "bench: the server did not start" >&2; cat log/* >&2; exit 1; }
  server="--server 127.0.0.1:$udp_port --server-pid $server_pid"
  sleep 1
}
stop_server() {
  kill "$server_pid"
  for _ in $(seq 100); do [ -d "/proc/$server_pid" ] || break; sleep 0.1; done
  server_pid=""
}

cores=$(nproc)
pin=""
run() {  # name, then the load receiver's arguments
  local name=$1
  shift
  echo "bench: $name" >&2
  $pin $load "$@" >"figures/$name"
}
fig() { sed -n "s/^$2=//p" "figures/$1"; }

# ---- the measurements ----
# The ceiling is taken three times, at the start, the middle and the end, and the median
# used: on a machine shared with other work it moves with the load.
run ceiling1 --ceiling --seconds "$window"
start_server; run play1 --play stream8.ts $server --sessions 1 --seconds "$window"; stop_server
start_server; run play50 --play stream8.ts $server --sessions 50 --seconds "$window"; stop_server
start_server; run idle200 --idle stream8.ts $server --sessions 200 --seconds "$window"; stop_server
# 200 streams with the server on two cores, the load receiver on the others. The machine may
# be shared: the server gets the two cores that were idlest over a second.
idlest_two() {
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste -d' ' <(echo "$before") <(echo "$after") |
    awk '{ n = NF / 2; sub("cpu", "", $1); print $1, $(n + 5) - $5 }' |
    sort -k2 -rn | head -2 | cut -d' ' -f1 | sort -n | paste -sd,
}
if [ "$cores" -ge 4 ]; then
  server_cores=$(idlest_two)
  start_server "$server_cores"
  pin="taskset -c $(seq 0 $((cores - 1)) | grep -vxF -e "${server_cores%,*}" -e "${server_cores#*,}" | paste -sd,)"
else
  start_server
fi
run play200 --play stream8.ts $server --sessions 200 --seconds "$window"
pin=""
stop_server
run ceiling2 --ceiling --seconds "$window"
# A download's packet-rate limit starts from what its address last ended with: one download
# first brings it up, as a client that comes back finds it.
start_server
run download_warm --download download.bin $server --sessions 1 --seconds 120
run download1 --download download.bin $server --sessions 1 --seconds 120 --compare vod/download.bin
run download8 --download download.bin $server --sessions 8 --seconds 240 --compare vod/download.bin
stop_server
start_server
run setup --set-up small.bin $server --sessions 16 --seconds "$window"
run status --status /api/status --server 127.0.0.1:$udp_port --web "$web_port" \
  --user admin --password 8613 --connections 4 --seconds "$window"
stop_server

# The peer: one srt-live-transmit a stream on each side; its sending side is measured.
if command -v srt-live-transmit >/dev/null 2>&1; then
  base=$((30000 + RANDOM % 10000))
  sending=()
  for i in $(seq 0 49); do
    srt-live-transmit -q "udp://127.0.0.1:$((base + i))" \
      "srt://127.0.0.1:$((base + 100 + i))?mode=listener" >/dev/null 2>&1 &
    sending+=($!)
    peer_pids+=($!)
  done
  sleep 0.5
  for i in $(seq 0 49); do
    srt-live-transmit -q "srt://127.0.0.1:$((base + 100 + i))?mode=caller" \
      "udp://127.0.0.1:$((base + 200 + i))" >/dev/null 2>&1 &
    peer_pids+=($!)
  done
  sleep 1
  run peer50 --feed vod/stream8.ts --sessions 50 --seconds "$window" --kbps 8000 \
    --input-port "$base" --output-port $((base + 200)) \
    --peer-pids "$(IFS=,; echo "${sending[*]}")"
  for p in "${peer_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  peer_pids=()
fi

run ceiling3 --ceiling --seconds "$window"

# ---- the table ----
ceiling=$(for i in 1 2 3; do fig ceiling$i cpu_per_gbit; done | sort -g | sed -n 2p)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
num() { awk -v a="$1" -v f="$2" 'BEGIN { if (a == "") print "-"; else printf f, a }'; }
row() { printf "| %-44s | %14s | %s\n" "$1" "$2" "$3"; }
echo
echo "Relaykeeper benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores" \
  "($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)), load average" \
  "$load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end, window ${window} s, threads IO $io_threads VOD $vod_threads"
row "figure" "value" "ratio / target"
row "bare send ceiling, CPU s per Gbit" "$(num "$ceiling" %.3f)" \
  "1 (median of $(for i in 1 2 3; do printf '%s ' "$(num "$(fig ceiling$i cpu_per_gbit)" %.3f)"; done)at $(num "$(fig ceiling1 gbit_per_s)" %.2f) Gbit/s)"
for n in 1 50 200; do
  f=play$n
  row "$n x 8 Mbit/s: server CPU s per delivered Gbit" "$(num "$(fig $f cpu_per_gbit)" %.3f)" \
    "$(ratio "$(fig $f cpu_per_gbit)" "$ceiling") x ceiling$([ $n = 50 ] && echo ' (<= 1.5)')"
  row "$n x 8 Mbit/s: rate per session min/mean, Mbit/s" \
    "$(num "$(fig $f rate_min_bps)" %.0f | awk '{printf "%.2f", $1/1e6}')/$(num "$(fig $f rate_mean_bps)" %.0f | awk '{printf "%.2f", $1/1e6}')" \
    "opened $(fig $f opened)/$n, ended early $(fig $f failed)$([ $n = 200 ] && echo ", server on cores ${server_cores:-all}")"
  row "$n x 8 Mbit/s: unrecovered losses" "$(num "$(fig $f unrecovered)" %.0f)" "(0)"
  row "$n x 8 Mbit/s: server RSS per session, KB" "$(num "$(fig $f rss_per_session_kb)" %.1f)" \
    "(<= 100) RSS $(fig $f rss_kb) KB in all"
done
if [ -f figures/peer50 ]; then
  row "peer (srt-live-transmit) 50 x 8 Mbit/s: CPU s/Gbit" "$(num "$(fig peer50 cpu_per_gbit)" %.3f)" \
    "$(ratio "$(fig peer50 cpu_per_gbit)" "$(fig play50 cpu_per_gbit)") x server (>= 5)"
  row "peer 50 x 8 Mbit/s: rate per stream min, Mbit/s" \
    "$(awk -v a="$(fig peer50 rate_min_bps)" 'BEGIN{printf "%.2f", a/1e6}')" "RSS $(fig peer50 rss_kb) KB in all"
else
  row "peer (srt-live-transmit)" "-" "not installed"
fi
row "idle connected session, % of a core" "$(num "$(fig idle200 core_pct_per_session)" %.4f)" \
  "(< 0.1) server alone $(num "$(fig idle200 server_core_pct_alone)" %.2f) %"
row "200 idle sessions: server RSS per session, KB" "$(num "$(fig idle200 rss_per_session_kb)" %.1f)" "(<= 100)"
for n in 1 8; do
  f=download$n
  row "$n download(s): MB/s in all" "$(num "$(fig $f mb_per_s)" %.1f)" \
    "$(num "$(fig $f gbit_per_s)" %.2f) Gbit/s$([ $n = 8 ] && echo ' (>= 2)')"
  row "$n download(s): server CPU s per GB" "$(num "$(fig $f cpu_per_gb)" %.3f)" \
    "$(ratio "$(fig $f cpu_per_gbit)" "$ceiling") x ceiling per Gbit"
  row "$n download(s): byte-identical, unrecovered" "$(fig $f identical)/$n" \
    "unrecovered $(num "$(fig $f unrecovered)" %.0f) (0)"
done
row "download sessions opened and closed per s" "$(num "$(fig setup sessions_per_s)" %.0f)" \
  "(>= 2000) refused $(fig setup refused)"
row "status API requests per s" "$(num "$(fig status requests_per_s)" %.0f)" \
  "(>= 5000) failed $(fig status failed)"
