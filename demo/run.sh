#!/usr/bin/env bash
# The demo: builds the bundled demo mail box in a fresh data directory and
# shows what runs today: the database layer, the rich-text record forms,
# selection formulas, full-text search, and the server task's Message
# Processor converting the held mail of the box to MIME in place. The data
# directory stays; each converted memo is written into it as a message
# (.eml) and its HTML part (.html), named last, for a mail reader or a
# browser to open.
set -euo pipefail
bin=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mailbox="$here/../tests/fixtures/mailbox/mail.box.json"
corpus="$here/../../shared/corpus/notes-cd"

data=$(mktemp -d "${TMPDIR:-/tmp}/qvdemo.XXXXXX")
printf 'Directory=%s\nServerName=CN=Demo/O=Acme\n' "$data" > "$data/notes.ini"
export QV_NOTESINI="$data/notes.ini"
qvdb() { "$bin/qvdb" "$@"; }

echo "== A demo mail box in $data"
qvdb create mail.box --title "Demo mail box"
qvdb import mail.box "$mailbox"
echo
echo "== Its rich-text and plain-text memos held for the task as its mail hook holds"
echo "   mail (routing state and failure reason kept in the task's own items, \"HOLD\""
echo "   and the held text in their place); the memo already in MIME is left"
qvdb hold mail.box --all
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
  find "$corpus" -name '*.xml' -o -name '*.cd' | sort | xargs "$bin/qvdb" canon-check | tail -1
fi

echo
echo "== The server task: its Message Processor releases the held memos, converts them"
echo "   to MIME in place and saves them (the \"Quarterly figures\" memo with its"
echo "   table and its report.pdf as an attachment part)"
printf 'QRVADebug=1\nQRVAInternetDomain=acme.example\n' >> "$data/notes.ini"
"$bin/nQVDelvane64" "=$data/notes.ini" -q
qvdb log 25 | sed -E 's/^[0-9-]+ [0-9:]+ \[[0-9:]+\] //'
qvdb list mail.box

written=()
for unid in 0F1E2D3C4B5A69788796A5B4C3D2E1F0 00000000000000010000000000000002; do
  echo
  echo "== qvdb eml mail.box $unid"
  if qvdb eml mail.box "$unid" --out "$data/$unid.eml"; then
    cat "$data/$unid.eml"
    # The message's HTML part, decoded, as a page of its own.
    python3 - "$data/$unid.eml" "$data/$unid.html" <<'PY'
import email, email.policy, sys
with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
part = message.get_body(preferencelist=("html",))
if part is not None:
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(part.get_content())
PY
    written+=("$data/$unid.eml")
    [ -f "$data/$unid.html" ] && written+=("$data/$unid.html")
  else
    echo "(not converted: the memo was saved as it came)"
  fi
done

echo
echo "== The demo's data directory stays: $data"
echo "   each converted memo as a message for a mail reader and its HTML part for a browser:"
for file in "${written[@]}"; do echo "$file"; done
