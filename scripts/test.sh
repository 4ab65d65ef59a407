#!/usr/bin/env bash
# Installs what is missing, builds everything (the benchmarks too, so that
# they keep compiling) with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs each fuzz target once over its seeds (scripts/fuzz.sh, clang), and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_TESTS=ON \
      -DQV_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
cmake --build build/test -j"$jobs"
bash scripts/fuzz.sh
ctest --test-dir build/test --output-on-failure -j"$jobs" --timeout 600
