#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-asan (clang, -O1, line tables only), runs ctest there headless
# with any report fatal, then runs every fuzz target for a few seconds.
# Usage: scripts/test_sanitizers.sh [seconds-per-fuzz-target]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FUZZ_SECONDS=${1:-5}
bash scripts/deps.sh

start=$(date +%s)
generator=()
if [ ! -f build-asan/CMakeCache.txt ]; then generator=(-G Ninja); fi
# The benchmarks are left out: nothing here runs them.
cmake "${generator[@]}" -S . -B build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" \
  -DQZ_SANITIZE=ON -DQZ_FUZZ=ON -DQZ_BENCH=OFF >/dev/null
# Tools run during the build (the icon maker) are not under test here.
ASAN_OPTIONS=detect_leaks=0 cmake --build build-asan -j"$(nproc)"
built=$(date +%s)
echo "sanitizer build: $((built - start)) s"

# Leak checking needs to stop the process's threads, which some containers
# forbid; there it is left out (with a warning) rather than failing every test.
leaks=1
probe=$(mktemp -d)
printf 'int main(void){return 0;}\n' >"$probe/p.c"
if ! clang -fsanitize=address "$probe/p.c" -o "$probe/p" 2>/dev/null \
   || ! ASAN_OPTIONS=detect_leaks=1 "$probe/p" 2>/dev/null; then
  leaks=0
  echo "warning: LeakSanitizer cannot run here; leak checks are off for this run"
fi
rm -rf "$probe"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=$leaks:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Only leaks inside Qt and system libraries are suppressed, never our own.
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"

(cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j4)
tested=$(date +%s)
echo "sanitizer tests: $((tested - built)) s"

# Smoke run of each fuzz target from its seed corpus, each in a network
# namespace of its own where possible; a crash or report fails the script.
isolated() {
  if unshare --net true 2>/dev/null; then
    unshare --net sh -c 'ip link set lo up 2>/dev/null; exec "$@"' sh "$@"
  else
    "$@"
  fi
}
for target in $(cat build-asan/fuzz/targets.txt); do
  work=$(mktemp -d)
  cp "$ROOT/fuzz/$target/corpus/"* "$work/"
  log=build-asan/fuzz/$target-smoke.log
  status=0
  QT_QPA_PLATFORM=offscreen isolated build-asan/fuzz/fuzz_"$target" -max_total_time="$FUZZ_SECONDS" -detect_leaks=$leaks \
    -print_final_stats=1 -timeout=25 -max_len=4096 -artifact_prefix="build-asan/fuzz/$target-" "$work" >"$log" 2>&1 \
    || status=$?
  rm -rf "$work"
  echo "fuzz smoke $target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') inputs, exit $status"
  if [ "$status" -ne 0 ]; then tail -40 "$log"; exit 1; fi
done
echo "sanitizer run: $(( $(date +%s) - start )) s, all clean"
