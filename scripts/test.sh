#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite headless;
# then the same suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# in ./build-asan, with a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2)
bash scripts/test_sanitizers.sh 3
