#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer;
# being clang, the build also checks the lock annotations, see core/thread_annotations.h)
# and runs each, one after the other, from a copy of its seed corpus in fuzz/corpus/:
#   fuzz.sh [seconds per target, default 30] [target...]   (default: every target)
# Fails when a target crashes, leaks, hangs or trips a sanitizer; the input that did it is
# printed in hex and kept in the run's folder. CI runs it briefly; run it longer by hand,
# e.g. scripts/fuzz.sh 600 http_request_fuzzer.
set -u
usage="usage: fuzz.sh [seconds per target, default 30] [target...]"
case "${1:-30}" in
  -h|--help) echo "$usage"; exit 0 ;;
  *[!0-9]*) echo "$usage" >&2; exit 1 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # The targets are the folders of fuzz/corpus/ (the build refuses a target without one).
  for corpus in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
build=${RK_FUZZ_BUILD:-$root/build-fuzz}

"$root/scripts/build.sh" "$build" --target fuzzers -DCMAKE_CXX_COMPILER=clang++ -DRK_FUZZ=ON \
  -DRK_BUILD_TESTS=OFF || exit 1

# The longest input worth trying: a datagram, a few session messages, a request head past
# the 16 KiB cap and a form, a configuration file, an index of a few hundred entries.
max_len() {
  case $1 in
    public_datagram_fuzzer) echo 4096 ;;
    session_message_fuzzer) echo 4096 ;;
    session_channel_fuzzer) echo 4096 ;;
    server_admission_fuzzer) echo 4096 ;;
    http_request_fuzzer) echo 20480 ;;
    config_reader_fuzzer) echo 8192 ;;
    ts_index_fuzzer) echo 4096 ;;
    *) echo 4096 ;;
  esac
}

# The targets write their files (configuration, index, document root) to a temporary folder
# for every input: in memory, where there is room, they run ten times as often.
# A crashing target leaves its folder behind; the whole place goes at the end.
memory=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && memory=/dev/shm
target_tmp=$(mktemp -d "$memory/rk-fuzz-files.XXXXXX")
trap 'rm -rf "$target_tmp"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
runs=$(mktemp -d "${TMPDIR:-/tmp}/rk-fuzz.XXXXXX")
failed=()
for t in "${targets[@]}"; do
  work="$runs/$t"
  mkdir -p "$work/corpus"
  cp -R "$root/fuzz/corpus/$t/." "$work/corpus/"
  options=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10
           -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/")
  [ -f "$root/fuzz/$t.dict" ] && options+=(-dict="$root/fuzz/$t.dict")
  echo "--- $t: ${seconds} s from $(ls "$work/corpus" | wc -l) seeds"
  (cd "$work" && TMPDIR=$target_tmp "$build/fuzz/$t" "${options[@]}" corpus) >"$work/log" 2>&1
  status=$?
  grep -E "^#[0-9]+[[:space:]]+DONE|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" \
    "$work/log"
  if [ $status -ne 0 ]; then
    failed+=("$t")
    echo "--- $t FAILED (exit $status); the end of its log:"
    tail -n 60 "$work/log"
    for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -f "$input" ] || continue
      echo "--- input $(basename "$input") ($(wc -c <"$input") bytes), hex:"
      od -A x -t x1 -v "$input"
    done
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs and logs in $runs)"
  exit 1
fi
rm -rf "$runs"
echo "fuzz: passed"
