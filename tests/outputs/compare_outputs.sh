#!/usr/bin/env bash
# Records the corpus outputs of a build (qv_corpus_outputs: every notes-cd
# body as an HTML fragment, a whole document, a MIME part, a MIME message
# in memory and a note converted in place, and run through the server task
# nQVDelvane64: exported as eml, htm, mht and ics, inside a journal
# envelope, and converted in place) or compares them byte for byte with
# outputs recorded earlier. What only a run can give (the time of a message
# file's separator line, a note's save time in iCalendar, the clock's stamp
# in a spilled body's name, an error log's rate) is recorded as "<run>", so
# compare on an unchanged build reports nothing.
#
#   tests/outputs/compare_outputs.sh record  BUILD DIR   # outputs of BUILD into DIR
#   tests/outputs/compare_outputs.sh compare BUILD DIR   # BUILD's outputs against DIR
#
# BUILD is a build directory configured with -DQV_BUILD_TESTS=ON (e.g.
# build/test). To check a change that must keep the output: check out the
# commit before it, build, record into a directory outside the checkout;
# then build the change and compare against that directory. compare exits 0
# when every file is byte-identical, 1 naming each file that differs or is
# missing, 2 when the program could not run. The build reads the corpus from
# its QV_CORPUS_DIR (beside the checkout by default; a checkout elsewhere is
# configured with -DQV_CORPUS_DIR=PATH).
set -euo pipefail
if [ $# -ne 3 ] || { [ "$1" != record ] && [ "$1" != compare ]; }; then
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
  exit 2
fi
mode=$1 build=$2 dir=$3
program="$build/tests/outputs/qv_corpus_outputs"
if [ ! -x "$program" ]; then
  echo "no $program: build the tests first (cmake --build $build --target qv_corpus_outputs)" >&2
  exit 2
fi
# The sanitizer build reports leaks on exit as a failure; the outputs are
# what is compared here.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
if [ "$mode" = record ]; then
  rm -rf "$dir"
  "$program" "$dir" || exit 2
  exit 0
fi
[ -d "$dir" ] || { echo "no recorded outputs in $dir" >&2; exit 2; }
fresh=$(mktemp -d "${TMPDIR:-/tmp}/qv_corpus_outputs.XXXXXX")
trap 'rm -rf "$fresh"' EXIT
"$program" "$fresh" >/dev/null || exit 2
if diff -rq "$dir" "$fresh" >/dev/null; then
  echo "identical: $(find "$dir" -type f | wc -l) files in $dir"
  exit 0
fi
diff -rq "$dir" "$fresh" | sed "s|$fresh|<this build>|g" >&2
exit 1
