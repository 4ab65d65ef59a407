#!/usr/bin/env bash
# Runs the README's set-up lines as a new user would: every ```sh block of
# its sections on qvdb and on running the server task, in order, in one
# shell, from the top of the checkout, with a fresh home directory and the
# given build directory's programs on the path (and in place of the
# build/release the lines name). Fails when any line fails.
set -euo pipefail
bin=$(cd "${1:?usage: readme_lines.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

lines=$(awk '
  /^## qvdb and its data directory/ { on = 1 }
  /^## Layout/ { on = 0 }
  on && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; next }
  block { print }
' "$root/README.md")
[ -n "$lines" ] || { echo "no sh blocks found in README.md" >&2; exit 1; }
# The lines name the demo's build (build/release/...); they run with the
# build given.
lines=${lines//build\/release\//$bin\/}

cd "$root"
env -i HOME="$home" PATH="$bin:/usr/bin:/bin" LANG=C.UTF-8 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  bash -euo pipefail -c "$lines"
