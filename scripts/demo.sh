#!/usr/bin/env bash
# Installs what is missing, builds the release programs and runs them on the
# bundled demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j"$jobs"
bash demo/run.sh build/release
