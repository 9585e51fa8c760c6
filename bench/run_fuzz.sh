#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage on the whole program) into
# ./build-fuzz and runs each one, then prints per target: inputs executed,
# coverage (cov: edges, ft: features), corpus size and crashes.
#
#   bench/run_fuzz.sh [-t SECONDS | -r RUNS] [-j PARALLEL] [-x "LIBFUZZER ARGS"] [TARGET...]
#
# Default: 60 seconds per target, one target at a time, every target.
# The working corpus grows in build-fuzz/fuzz/work/<target> (seeded from
# fuzz/<target>/corpus); crashes land in build-fuzz/fuzz/artifacts/<target>/.
# Each target runs in a network namespace of its own where possible.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_PER=60
RUNS=""
PARALLEL=1
EXTRA=""
while getopts "t:r:j:x:" opt; do
  case $opt in
    t) SECONDS_PER=$OPTARG ;;
    r) RUNS=$OPTARG ;;
    j) PARALLEL=$OPTARG ;;
    x) EXTRA=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS | -r RUNS] [-j PARALLEL] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

bash scripts/deps.sh
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DQZ_SANITIZE=ON -DQZ_FUZZ=ON >/dev/null
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  mapfile -t TARGETS < build-fuzz/fuzz/targets.txt
fi
# Only the targets that run are built.
cmake --build build-fuzz -j"$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

# Long runs are about inputs per second: a report still stops the run, but
# without the allocation's stack (rerun the saved input under
# scripts/test_sanitizers.sh settings for it), freshly allocated memory is
# not filled, freed memory waits in a 2 MB quarantine instead of 256 MB
# (a use after free shows within that much later freeing; a large one made
# every allocation a cache miss), leaks are left to the smoke runs of the
# test suite, the targets' files live in memory and Qt's own event loop
# replaces GLib's (the same program code either way). LEAKS=1 turns leak
# checks on.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=${LEAKS:-0}:allocator_may_return_null=1:malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=2"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen QT_NO_GLIB=1
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

isolated() {
  if unshare --net true 2>/dev/null; then
    unshare --net sh -c 'ip link set lo up 2>/dev/null; exec "$@"' sh "$@"
  else
    "$@"
  fi
}

run_one() {
  local target=$1
  local work=build-fuzz/fuzz/work/$target
  local artifacts=build-fuzz/fuzz/artifacts/$target
  local log=build-fuzz/fuzz/$target.log
  mkdir -p "$work" "$artifacts"
  cp -n "$ROOT/fuzz/$target/corpus/"* "$work/" 2>/dev/null || true
  local limit=(-max_total_time="$SECONDS_PER")
  if [ -n "$RUNS" ]; then limit=(-runs="$RUNS"); fi
  local start
  start=$(date +%s)
  isolated build-fuzz/fuzz/fuzz_"$target" "${limit[@]}" -print_final_stats=1 -timeout=25 -rss_limit_mb=4096 \
    -max_len=4096 -detect_leaks="${LEAKS:-0}" -artifact_prefix="$artifacts/" $EXTRA "$work" >"$log" 2>&1 || true
  local took=$(( $(date +%s) - start ))
  local execs cov ft crashes corpus
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  # With -fork the parent reports "#N: cov: ..." lines instead.
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+: cov' "$log" | tail -1 | grep -oE '[0-9]+' || true)
  cov=$(grep -oE '(cov|ft): [0-9]+' "$log" | grep '^cov' | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -oE '(cov|ft): [0-9]+' "$log" | grep '^ft' | tail -1 | grep -o '[0-9]*$' || true)
  crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  corpus=$(find "$work" -type f | wc -l)
  printf '%-18s execs %-10s cov %-6s ft %-7s corpus %-6s crashes %-3s %ss\n' \
    "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$crashes" "$took" | tee -a build-fuzz/fuzz/summary.txt
}

echo "fuzzing ${#TARGETS[@]} targets, $( [ -n "$RUNS" ] && echo "$RUNS runs" || echo "$SECONDS_PER s" ) each" | tee -a build-fuzz/fuzz/summary.txt
running=0
for t in "${TARGETS[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
