#!/usr/bin/env bash
# Configures and builds everything into ./build. A build folder made fresh
# uses Ninja and clang, optimised, with line tables for backtraces: clang
# with its precompiled headers builds the suite in about two thirds of the
# time GCC with full debug information takes. A folder made earlier keeps
# its generator and compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=()
if [ ! -f build/CMakeCache.txt ]; then
  fresh=(-G Ninja)
  if command -v clang++ >/dev/null; then
    fresh+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG")
  fi
fi
cmake "${fresh[@]}" -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
