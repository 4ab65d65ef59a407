#!/usr/bin/env bash
# Installs what is missing, builds the release programs and runs them on the
# bundled demo. The installation and build write into a log file; the demo
# says one line per stage, and names the log when a stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
mkdir -p build
log="$PWD/build/demo-build.log"
: > "$log"

stage() {
  local what=$1
  shift
  echo "demo: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "demo: $what failed; the whole output is in $log, its end:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

stage "installing what is missing (scripts/install-deps.sh)" bash scripts/install-deps.sh
stage "configuring the Release build in build/release" \
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON
stage "building qvdb, nQVDelvane64, qvrouter, the mail hook and qvbench" \
  cmake --build build/release -j"$jobs"
echo "demo: built; the output is in $log"
echo
bash demo/run.sh build/release
