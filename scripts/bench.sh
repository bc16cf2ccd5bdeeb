#!/bin/bash
# Benchmark of the whole server on this machine, in one run: builds an optimised server and
# the load receiver, starts the server in a temporary folder and prints one table whose
# figures are ratios against baselines measured in the same run. README.md says what each
# figure means; benchmarks/RESULTS.md keeps the tables of past runs.
#   bench.sh [--quick] [--window SECONDS] [--keep]
# --quick: shorter windows, files and sweep (about 4 minutes instead of 8); --keep: leave
# the temporary folder (configurations, logs, raw figures) in place and name it.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
window=10
stream_seconds=90
download_mb=256
sweep_step=50
sweep_last=600
usage="usage: bench.sh [--quick] [--window SECONDS] [--keep]"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) window=4; stream_seconds=40; download_mb=96; sweep_step=100; sweep_last=500 ;;
    --window) window=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 1 ;;
  esac
  shift
done
ceiling_window=$(awk -v w="$window" 'BEGIN { print w / 2 }')
sweep_window=$(awk -v w="$window" 'BEGIN { print (w > 5 ? 5 : w) }')

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- what it needs ----
"$root/scripts/install-deps.sh"
if [ "$(id -u)" -eq 0 ]; then
  for tool in srt-live-transmit:srt-tools perf:linux-perf; do
    command -v "${tool%%:*}" >/dev/null 2>&1 && continue
    echo "bench: installing ${tool#*:}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${tool#*:}" \
      >/dev/null 2>&1 || echo "bench: ${tool#*:} could not be installed; its figures are left out"
  done
fi
build=$root/build-release
"$root/scripts/build.sh" "$build" --target relaykeeper -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target rk_make_demo rk_load_receiver >/dev/null
load=$build/tools/rk_load_receiver

# The sample configuration's limits and threads: the rows use them unless they say otherwise.
sample_value() { sed -n "s:.*<$1>\([0-9]*\)</$1>.*:\1:p" "$root/relaykeeper-config.xml" | head -1; }
sample_clients=$(sample_value CLIENTS)
sample_io=$(sample_value IO)
sample_vod=$(sample_value VOD)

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
"$build/tools/rk_make_demo" vod/stream8.ts "$stream_seconds" --kbps 8000
"$build/tools/rk_make_demo" vod/stream2.ts "$stream_seconds" --kbps 2000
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
# The sample configuration's logging, VOD folder and rights; the clients limit and threads
# as given (CLIENTS IO VOD), and the largest download rate a session may be given (32767
# packets/s of 1420 bytes).
configure() {
  threads="IO $2 VOD $3"
  cat >relaykeeper-config.xml <<EOF
<?xml version="1.0" encoding="utf-8"?>
<ID>bench</ID>
<LOGGING><LEVEL>2</LEVEL><FILE>./log</FILE></LOGGING>
<LIMITS><CLIENTS>$1</CLIENTS><SOURCES>1</SOURCES><VODBITRATE>372238</VODBITRATE></LIMITS>
<THREADS><IO>$2</IO><SERVER>1</SERVER><VOD>$3</VOD></THREADS>
<PUBLIC-INTERFACE><PORT>$udp_port</PORT><LOCAL-IP></LOCAL-IP></PUBLIC-INTERFACE>
<VOD><PATH>./vod</PATH><ALLOW>3</ALLOW></VOD>
<QOS><LATENCY>8000</LATENCY></QOS>
<WEBSERVER><PORT>$web_port</PORT><IP>127.0.0.1</IP><PASS>8613</PASS><ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>
EOF
}

# The sample configuration itself, on this run's ports, with CLIENTS as given.
configure_sample() {
  threads="IO $sample_io VOD $sample_vod"
  sed -e "s:<PORT>2077</PORT>:<PORT>$udp_port</PORT>:" -e "s:<PORT>4444</PORT>:<PORT>$web_port</PORT>:" \
    -e "s:<CLIENTS>[0-9]*</CLIENTS>:<CLIENTS>$1</CLIENTS>:" "$root/relaykeeper-config.xml" \
    >relaykeeper-config.xml
}

# Each group of measurements gets a server of its own: the server remembers the packet
# rate each client address ended with, and every session here comes from 127.0.0.1.
# RK_SEND_MODE (gso, mmsg or single) holds the server's batched sends down for one row; the
# other rows run without it (set but empty, the server warns that it ignores it).
send_mode=""
start_server() {  # [cpu list]
  rm -f log/*
  if [ -n "$1" ]; then
    env ${send_mode:+RK_SEND_MODE=$send_mode} taskset -c "$1" "$build/server/relaykeeper"
  else
    env ${send_mode:+RK_SEND_MODE=$send_mode} "$build/server/relaykeeper"
  fi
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
rss_kb() { sed -n 's/^VmRSS:\s*\([0-9]*\).*/\1/p' "/proc/$server_pid/status"; }

cores=$(nproc)
pin=""
run() {  # name, then the load receiver's arguments
  local name=$1
  shift
  echo "bench: $name" >&2
  $pin $load "$@" >"figures/$name"
}
fig() { sed -n "s/^$2=//p" "figures/$1"; }

# The ceiling is measured again between the groups, on a machine that may be shared with
# other work; the median is the baseline and the spread is printed.
ceilings=0
ceiling() {
  ceilings=$((ceilings + 1))
  run ceiling$ceilings --ceiling --seconds "$ceiling_window"
}

# The two cores the server gets for the 200 streams: those that were idlest over a second.
idlest_two() {
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste -d' ' <(echo "$before") <(echo "$after") |
    awk '{ n = NF / 2; sub("cpu", "", $1); print $1, $(n + 5) - $5 }' |
    sort -k2 -rn | head -2 | cut -d' ' -f1 | sort -n | paste -sd,
}
# Streams that hold: every session opened, none ended early, each at 7.8 Mbit/s or more,
# no number left unrecovered.
holds() {
  awk -v o="$(fig "$1" opened)" -v n="$(fig "$1" sessions)" -v f="$(fig "$1" failed)" \
    -v r="$(fig "$1" rate_min_bps)" -v u="$(fig "$1" unrecovered)" \
    'BEGIN { exit !(o == n && f == 0 && r >= 7.8e6 && u == 0) }'
}

# ---- the measurements ----
ceiling

# Memory with the sample configuration: before any client, and with 100 streams.
configure_sample "$sample_clients"
start_server
rss_sample=$(rss_kb)
run sample100 --play stream8.ts $server --sessions 100 --seconds "$window"
stop_server
configure_sample 1000
start_server
rss_1000=$(rss_kb)
stop_server
ceiling

# Streaming: room for the 200 streams and the sweep beyond them.
configure 1000 "$sample_io" "$sample_vod"
start_server; run play1 --play stream8.ts $server --sessions 1 --seconds "$window"; stop_server
# Re-sends: one stream whose receiver loses one packet in 50, at 2 and at 8 Mbit/s.
for kbps in 2 8; do
  start_server
  run resend$kbps --play stream$kbps.ts $server --sessions 1 --seconds "$window" --lose-every 50
  stop_server
done
start_server; run play50 --play stream8.ts $server --sessions 50 --seconds "$window" --log-folder log; stop_server
# The same 50 streams with batched sends held down: sendmmsg without GSO (what a kernel
# without UDP_SEGMENT gets), then one sendmsg a datagram.
for send_mode in mmsg single; do
  start_server; run play50_$send_mode --play stream8.ts $server --sessions 50 --seconds "$window"; stop_server
done
send_mode=""
batch_mode=$(sed -n 's/.*the kernel takes \([^)]*\)).*/\1/p' log/* 2>/dev/null | head -1)
ceiling

# 200 streams with the server on two cores and the load receiver on the others, then more
# until they no longer hold.
if [ "$cores" -ge 4 ]; then
  server_cores=$(idlest_two)
  pin="taskset -c $(seq 0 $((cores - 1)) | grep -vxF -e "${server_cores%,*}" -e "${server_cores#*,}" | paste -sd,)"
fi
start_server "$server_cores"
run play200 --play stream8.ts $server --sessions 200 --seconds "$window"
stop_server
largest=""
if holds play200; then
  largest=200
  for n in $(seq $((200 + sweep_step)) "$sweep_step" "$sweep_last"); do
    start_server "$server_cores"
    run sweep$n --play stream8.ts $server --sessions "$n" --seconds "$sweep_window"
    stop_server
    holds sweep$n || break
    largest=$n
  done
fi
pin=""
ceiling

# The idle cost with four pump threads: the server alone, then with 200 paused sessions.
configure 1000 "$sample_io" 4
idle_threads=$threads
start_server; run idle200 --idle stream8.ts $server --sessions 200 --seconds "$window"; stop_server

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
ceiling

# Downloads with four pump threads and two I/O threads, as a machine with cores to spare
# is set up: the granted rate of each follows its receiver, and eight at the largest rate
# are more than one pump thread sends. One download first brings the address's remembered
# rate up, as for a client that comes back.
configure 1000 2 4
download_threads=$threads
start_server
run download_warm --download download.bin $server --sessions 1 --seconds 120
run download1 --download download.bin $server --sessions 1 --seconds 120 --compare vod/download.bin
run download8 --download download.bin $server --sessions 8 --seconds 240 --compare vod/download.bin
run download_resend --download download.bin $server --sessions 1 --seconds 120 --lose-every 50
stop_server
configure 1000 "$sample_io" "$sample_vod"
start_server
run setup --set-up small.bin $server --sessions 16 --seconds "$window"
run status --status /api/status --server 127.0.0.1:$udp_port --web "$web_port" \
  --user admin --password 8613 --connections 4 --seconds "$window"
stop_server
ceiling

# ---- the table ----
ceiling_values=$(for i in $(seq "$ceilings"); do fig ceiling$i cpu_per_gbit; done | sort -g)
ceiling=$(echo "$ceiling_values" | sed -n "$(((ceilings + 1) / 2))p")
ceiling_us=$(for i in $(seq "$ceilings"); do fig ceiling$i us_per_packet; done | sort -g |
  sed -n "$(((ceilings + 1) / 2))p")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
num() { awk -v a="$1" -v f="$2" 'BEGIN { if (a == "" || a < 0) print "-"; else printf f, a }'; }
mbit() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.2f", a / 1e6 }'; }
# "holds" or "misses" for a value against a bound: verdict VALUE <= BOUND (or >=).
verdict() {
  awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN {
    if (a == "" || a == "-" || a < 0) { print "not measured"; exit }
    ok = op == "<=" ? a <= b : op == ">=" ? a >= b : op == "<" ? a < b : a > b
    print (ok ? "holds" : "misses") " (" op " " b ")" }'
}
row() { printf "| %s | %s | %s |\n" "$1" "$2" "$3"; }
stream_rows() {  # figures name, label
  local f=$1 label=$2
  row "$label: server CPU s per delivered Gbit" "$(num "$(fig $f cpu_per_gbit)" %.3f)" \
    "$(ratio "$(fig $f cpu_per_gbit)" "$ceiling") x ceiling; $(num "$(fig $f us_per_packet)" %.2f) us and $(num "$(fig $f syscalls_per_packet)" %.2f) system calls per delivered packet"
  row "$label: rate per session min/mean, Mbit/s" \
    "$(mbit "$(fig $f rate_min_bps)")/$(mbit "$(fig $f rate_mean_bps)")" \
    "opened $(fig $f opened)/$(fig $f sessions), ended early $(fig $f failed), unrecovered $(num "$(fig $f unrecovered)" %.0f)"
}

echo
echo "Relaykeeper benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores" \
  "($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)), load average" \
  "$load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end, window ${window} s;" \
  "threads IO $sample_io VOD $sample_vod (the sample's) unless a row says otherwise"
echo
row "figure" "value" "ratio / target"
row "---" "---:" "---"
row "bare send ceiling, CPU s per delivered Gbit" "$(num "$ceiling" %.3f)" \
  "1: median of $ceilings, spread $(echo "$ceiling_values" | head -1 | xargs printf %.3f)-$(echo "$ceiling_values" | tail -1 | xargs printf %.3f) ($(echo "$ceiling_values" | xargs printf '%.3f ' | sed 's/ $//')); $(num "$ceiling_us" %.2f) us a datagram of 1346 bytes, 1316 counted"
stream_rows play1 "1 x 8 Mbit/s"
stream_rows play50 "50 x 8 Mbit/s"
stream_rows play50_mmsg "50 x 8 Mbit/s, batches without GSO (RK_SEND_MODE=mmsg)"
stream_rows play50_single "50 x 8 Mbit/s, one sendmsg a datagram (RK_SEND_MODE=single)"
row "50 x 8 Mbit/s: what batching saves" \
  "$(ratio "$(fig play50_single cpu_per_gbit)" "$(fig play50 cpu_per_gbit)") x" \
  "CPU one datagram at a time against the batches as sent by default ($batch_mode); without GSO $(ratio "$(fig play50_single cpu_per_gbit)" "$(fig play50_mmsg cpu_per_gbit)") x"
row "50 x 8 Mbit/s: log lines written during the window" "$(num "$(fig play50 log_lines)" %.0f)" \
  "$(verdict "$(fig play50 log_lines)" "<=" 0) at LEVEL 2"
row "50 x 8 Mbit/s: CPU against the ceiling" "$(ratio "$(fig play50 cpu_per_gbit)" "$ceiling")" \
  "$(verdict "$(ratio "$(fig play50 cpu_per_gbit)" "$ceiling")" "<=" 1.5)"
if [ -f figures/peer50 ]; then
  row "peer (srt-live-transmit) 50 x 8 Mbit/s: CPU s per delivered Gbit" \
    "$(num "$(fig peer50 cpu_per_gbit)" %.3f)" \
    "$(ratio "$(fig peer50 cpu_per_gbit)" "$(fig play50 cpu_per_gbit)") x the server: $(verdict "$(ratio "$(fig peer50 cpu_per_gbit)" "$(fig play50 cpu_per_gbit)")" ">=" 5); rate per stream min $(mbit "$(fig peer50 rate_min_bps)") Mbit/s, RSS $(fig peer50 rss_kb) KB in all"
else
  row "peer (srt-live-transmit)" "-" "not installed"
fi
stream_rows play200 "200 x 8 Mbit/s, server on cores ${server_cores:-all}"
row "200 x 8 Mbit/s: every session at 7.8 Mbit/s or more, nothing unrecovered" \
  "$(holds play200 && echo yes || echo no)" \
  "$(holds play200 && echo holds || echo misses); the largest N that holds: ${largest:-below 200} (tried in steps of $sweep_step up to $sweep_last, windows of $sweep_window s)"
row "idle, $idle_threads: the server alone, % of a core" "$(num "$(fig idle200 server_core_pct_alone)" %.3f)" \
  "$(verdict "$(fig idle200 server_core_pct_alone)" "<" 0.5)"
row "idle, $idle_threads: with 200 paused sessions, % of a core" "$(num "$(fig idle200 server_core_pct)" %.3f)" \
  "$(verdict "$(fig idle200 server_core_pct)" "<" 1); opened $(fig idle200 opened)/200"
row "memory: RSS before any client, CLIENTS $sample_clients (sample) / 1000, KB" "$rss_sample / $rss_1000" ""
row "memory: sample configuration with 100 streams, RSS in KB" "$(fig sample100 rss_kb)" \
  "$(verdict "$(fig sample100 rss_kb)" "<=" 16384); opened $(fig sample100 opened)/100, min rate $(mbit "$(fig sample100 rate_min_bps)") Mbit/s"
row "memory: marginal cost of a streaming client, KB" "$(num "$(fig sample100 rss_marginal_kb)" %.1f)" \
  "$(verdict "$(fig sample100 rss_marginal_kb)" "<=" 30) (clients 51-100); $(num "$(fig sample100 rss_per_session_kb)" %.1f) KB a client with the first"
for n in 1 8; do
  f=download$n
  row "$n download(s), $download_threads: MB/s in all" "$(num "$(fig $f mb_per_s)" %.1f)" \
    "$(num "$(fig $f gbit_per_s)" %.2f) Gbit/s; byte-identical $(fig $f identical)/$n, unrecovered $(num "$(fig $f unrecovered)" %.0f)"
  row "$n download(s): server CPU s per GB" "$(num "$(fig $f cpu_per_gb)" %.3f)" \
    "$(ratio "$(fig $f cpu_per_gbit)" "$ceiling") x ceiling per Gbit"
done
for f in resend2:"2 Mbit/s stream" resend8:"8 Mbit/s stream" download_resend:"download"; do
  row "re-send latency, request to re-sent packet, ${f#*:} losing 1 in 50: median / 95th percentile, ms" \
    "$(num "$(fig ${f%%:*} resend_ms_median)" %.0f) / $(num "$(fig ${f%%:*} resend_ms_p95)" %.0f)" \
    "$(verdict "$(fig ${f%%:*} resend_ms_median)" "<=" 5) for the median; $(num "$(fig ${f%%:*} resends)" %.0f) re-sends"
done
row "download sessions opened and closed per s" "$(num "$(fig setup sessions_per_s)" %.0f)" \
  "refused $(fig setup refused)"
row "status API requests per s" "$(num "$(fig status requests_per_s)" %.0f)" \
  "failed $(fig status failed)"
