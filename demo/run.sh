#!/usr/bin/env bash
# The demo: builds the bundled demo mail box in a fresh data directory and
# shows what runs today: the database layer, the rich-text record forms,
# selection formulas, full-text search, and the server task's Message
# Processor converting the held mail of the box to MIME in place.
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

# The mail box as the mail hook leaves it: its rich-text and plain-text
# memos held back from routing for the task (their routing state and failure
# reason kept in the task's own items, "HOLD" and the held text in their
# place); the memo already in MIME is not held.
python3 - "$mailbox" "$data/held.json" <<'EOF_PY'
import json, os, sys
source, target = sys.argv[1], sys.argv[2]
base = os.path.dirname(os.path.abspath(source))
with open(source) as f:
    doc = json.load(f)
for note in doc["notes"]:
    items = note["items"]
    for item in items:
        for key in ("cdtext", "attach"):
            if key in item:
                item[key] = os.path.join(base, item[key])
    body = [i for i in items if i["name"] == "Body"]
    if not body or "mime" in body[0]:
        continue
    text = {i["name"]: i.get("text", "") for i in items if "text" in i}
    items[:] = [i for i in items if i["name"] not in ("RoutingState", "FailureReason")]
    items += [{"name": "QRVARoutingState", "text": text.get("RoutingState", "")},
              {"name": "QRVAFailureReason", "text": text.get("FailureReason", "")},
              {"name": "RoutingState", "text": "HOLD"},
              {"name": "FailureReason", "text": "Quorvanta Pellucor - Held for processing"}]
with open(target, "w") as f:
    json.dump(doc, f)
EOF_PY

echo "== A demo mail box in $data"
qvdb create mail.box --title "Demo mail box"
qvdb import mail.box "$data/held.json"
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

echo
echo "== The server task: its Message Processor releases the held memos, converts them"
echo "   to MIME in place and saves them (the memo with an attachment goes out"
echo "   unconverted, with its failure lines, until attachment parts exist)"
printf 'QRVADebug=1\nQRVAInternetDomain=acme.example\n' >> "$data/notes.ini"
"$bin/nQVDelvane64" "=$data/notes.ini"
qvdb log 20 | sed -E 's/^[0-9-]+ [0-9:]+ \[[0-9:]+\] //'
qvdb list mail.box

for unid in 0F1E2D3C4B5A69788796A5B4C3D2E1F0 00000000000000010000000000000002; do
  echo
  echo "== qvdb eml mail.box $unid"
  qvdb eml mail.box "$unid" || echo "(not converted: the memo was saved as it came)"
done
