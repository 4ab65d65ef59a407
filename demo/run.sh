#!/usr/bin/env bash
# The demo: what already runs, on the bundled inputs.
set -euo pipefail
bin=${1:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../shared/corpus/notes-cd"
if [ -x "$bin/qvdb" ] && [ -d "$corpus" ]; then
  echo "== qvdb canon-check over the rich-text corpus"
  find "$corpus" -name '*.xml' | sort | head -50 | xargs "$bin/qvdb" canon-check
else
  echo "qvdb or the corpus is missing; nothing to show yet"
fi
