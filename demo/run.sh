#!/usr/bin/env bash
# The demo: builds the bundled demo mail box in a fresh data directory and
# shows what runs today: the database layer, the rich-text record forms,
# selection formulas and full-text search.
set -euo pipefail
bin=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mailbox="$here/../tests/fixtures/mailbox/mail.box.json"
corpus="$here/../../shared/corpus/notes-cd"

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
printf 'Directory=%s\nServerName=CN=Demo/O=Acme\n' "$data" > "$data/notes.ini"
export QV_NOTESINI="$data/notes.ini"
qvdb() { "$bin/qvdb" "$@"; }

echo "== A demo mail box in $data"
qvdb create mail.box --title "Demo mail box"
qvdb import mail.box "$mailbox"
qvdb list mail.box

echo
echo "== The rich-text memo, its body decoded record by record"
qvdb dump mail.box 0F1E2D3C4B5A69788796A5B4C3D2E1F0

echo
echo "== Selection formula: memos whose subject contains \"fig\""
qvdb search mail.box 'SELECT Form = "Memo" & @Contains(Subject; "fig")'

echo
echo "== Full-text query over items, rich text and MIME parts: noon OR figures"
qvdb ft mail.box 'noon OR figures'

if [ -d "$corpus" ]; then
  echo
  echo "== Every CD record of the rich-text corpus, stored -> in-memory -> stored"
  find "$corpus" -name '*.xml' -o -name '*.cd' | sort | xargs "$bin/qvdb" canon-check | tail -15
fi
