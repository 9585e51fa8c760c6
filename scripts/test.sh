#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite headless;
# then the same suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# in ./build-asan, with a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# Most suites wait on the games' pacing rather than on the processor, so
# they run four at a time, and the first run goes on while the sanitizer
# build compiles.
mkdir -p build/test-output
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j4 >test-output/ctest.log 2>&1; echo $? >test-output/ctest.status) &
normal=$!
sanitizers=0
bash scripts/test_sanitizers.sh 3 || sanitizers=$?
wait "$normal" || true
echo "--- test suite, normal build ---"
cat build/test-output/ctest.log
status=$(cat build/test-output/ctest.status 2>/dev/null || echo 1)
if [ "$status" -ne 0 ]; then echo "normal build: tests failed" >&2; exit 1; fi
if [ "$sanitizers" -ne 0 ]; then echo "sanitizer build: failed" >&2; exit 1; fi
