#!/usr/bin/env bash
# Installs what is missing, builds everything once with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer into build/test (the
# engine, qvdb, the server task, the tests, the fuzz targets and the
# benchmarks, so that they keep compiling), runs each fuzz target once over
# its seeds (scripts/fuzz.sh on that build), and runs every test (ctest, one
# process per suite). The last line sums the test cases up, and says loudly
# when the corpus was absent and its tests and the fuzz seed pass skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
build=build/test

# Every compiler warning fails the build (QV_WERROR, cmake/QvWarnings.cmake).
# One compiler for the whole build: clang, which also builds the fuzz
# targets (the libraries get libFuzzer's coverage, only the fuzz programs
# link libFuzzer). Ninja compiles a library's files while the libraries
# below it are still building. A build folder made with another compiler or
# generator is made afresh, since CMake keeps those of its first
# configuration.
if ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt" 2>/dev/null ||
   ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt" 2>/dev/null; then
  rm -rf "$build"
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_SANITIZE=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON -DQV_BUILD_FUZZ=ON -DQV_WERROR=ON \
  ${QV_CORPUS_DIR:+-DQV_CORPUS_DIR="$QV_CORPUS_DIR"} \
  -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only -O1" >/dev/null
# The corpus the build's tests read (the cache entry QV_CORPUS_DIR, beside
# the checkout unless set) is the one the fuzz seeds come from.
corpus=$(sed -n 's/^QV_CORPUS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
started=$SECONDS
cmake --build "$build" -j"$jobs"
built=$SECONDS
QV_FUZZ_BUILD="$build" QV_CORPUS_DIR="$corpus" bash scripts/fuzz.sh
fuzzed=$SECONDS

rm -rf "$build/test-results"
mkdir -p "$build/test-results"
status=0
# The time limit holds for a suite (or shard) run, whose cases share it.
# One run more than there are cores: about a fifth of a run's time is spent
# waiting (on the task it started, a browser, a file lock), and the spare
# run fills those gaps (on two cores 518 s become 453 s).
ctest --test-dir "$build" --output-on-failure -j"$((jobs + 1))" --timeout 1200 || status=$?
echo "test.sh: build $((built - started)) s, fuzz seed pass $((fuzzed - built)) s, ctest $((SECONDS - fuzzed)) s"
python3 - "$build/test-results" "$corpus" <<'PY'
import glob, os, sys
import xml.etree.ElementTree as ET
results, corpus = sys.argv[1], sys.argv[2]
ran = failed = 0
skipped = {}
for path in glob.glob(results + "/*.xml"):
    for case in ET.parse(path).iter("testcase"):
        if case.get("status") == "notrun":
            continue
        ran += 1
        if case.find("failure") is not None:
            failed += 1
        s = case.find("skipped")
        if s is not None or case.get("result") == "skipped":
            why = (s.get("message", "") if s is not None else "").strip().splitlines()
            why = why[-1] if why else "no reason given"
            skipped[why] = skipped.get(why, 0) + 1
n = sum(skipped.values())
line = f"tests: {ran} cases ran, {failed} failed, {n} skipped"
if skipped:
    line += " (" + "; ".join(f"{k}: {v}" for k, v in sorted(skipped.items(), key=lambda x: -x[1])) + ")"
print(line)
if not os.path.isdir(os.path.join(corpus, "notes-cd")):
    print(f"*** NO CORPUS at {corpus}: the fuzz seed pass and {n} test cases were SKIPPED; "
          "this run read no real inputs ***")
PY
exit $status
