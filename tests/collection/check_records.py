"""Reads the records of a data export and compares every value with the item
as "qvdb export-json" gives it.

Usage: check_records.py FORMAT FILE NOTES NAMES [SEPARATOR]
       check_records.py --each LIST
FORMAT is json, xml or csv; NOTES a JSON file holding a list of notes as
export-json writes them; NAMES the exported item names joined by ",".
With --each, LIST is a file of one JSON array [FORMAT, FILE, NOTES, NAMES,
SEPARATOR] a line, each checked in turn in this one run, one answer line
each.
A record is matched to its note by its universal id (the member UNID,
_id, @unid or NotesUNID__c, the attribute unid, the RSS guid or the CSV
column UNID). The export's conversions are undone before comparing: the
HTML text of JSON and CSV values is unescaped, line ends are dropped, tabs
are blanks. Prints "ok" and the number of records, or the first mismatch.
"""
import csv
import email.utils
import html
import io
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def plain(text, kind):
    """The text as the export writes it: line ends dropped, NUL and tab a
    blank; JSON drops the control bytes its table drops, XML shows those it
    cannot carry as "?"."""
    text = text.replace("\r", "").replace("\n", "").replace("\0", " ").replace("\t", " ")
    if kind == "json":
        text = "".join(c for c in text if not (1 <= ord(c) <= 8 or ord(c) in (12, 13)))
    elif kind == "xml":
        text = "".join("?" if ord(c) < 32 else c for c in text)
    return text


def text_of(value, kind):
    return value if kind == "xml" else html.unescape(value)


def day_of(text):
    text = text.strip()
    try:
        return email.utils.parsedate_to_datetime(text).strftime("%Y%m%d")
    except (TypeError, ValueError, IndexError):
        digits = "".join(c for c in text if c.isdigit())
        return digits[:8]


def same(item, got, kind, where):
    """got: str, or list of str (JSON arrays, XML repeated elements)."""
    if isinstance(got, list) and len(got) == 1:
        got = got[0]
    if item is None:
        assert got in ("", None, []), (where, "absent item gave", got)
        return
    if "text" in item:
        expected = plain(item["text"], kind)
        assert text_of(got, kind) == expected, (where, got, expected)
    elif "textlist" in item:
        expected = [plain(e, kind) for e in item["textlist"]]
        if isinstance(got, list):
            values = [text_of(g, kind) for g in got]
        elif len(expected) > 1 and kind != "json":
            values = text_of(got, kind).split(";")
        else:
            values = [text_of(got, kind)]
        assert values == expected, (where, values, expected)
    elif "number" in item or "numbers" in item:
        expected = [item["number"]] if "number" in item else item["numbers"]
        values = got if isinstance(got, list) else [v for v in str(got).split(",")]
        assert len(values) == len(expected), (where, values, expected)
        for v, e in zip(values, expected):
            assert abs(float(v) - e) <= 1e-5 * max(1.0, abs(e)), (where, v, e)
    elif "time" in item:
        expected = item["time"][:10].replace("-", "")
        assert day_of(str(got)) == expected, (where, got, item["time"])


def records_json(data):
    value = json.loads(data)
    count = None
    if isinstance(value, dict):
        if len(value) == 1 and isinstance(next(iter(value.values())), list):
            value = next(iter(value.values()))
        else:
            root = next(iter(value.values()))
            count = root.pop("Count")
            value = next(iter(root.values()))
    if count is not None:
        assert count == len(value), ("Count", count, len(value))
    out = []
    for rec in value:
        unid = rec.get("UNID") or rec.get("_id") or rec.get("@unid") or rec.get("NotesUNID__c")
        fields = {}
        for k, v in rec.items():
            if isinstance(v, dict) and "content" in v:
                v = v["content"]
            fields[k] = [str(x) for x in v] if isinstance(v, list) else (None if v == "" else str(v))
        out.append((unid, fields))
    return out


def records_xml(data):
    lint = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
    assert lint.returncode == 0, lint.stderr.decode("utf-8", "replace")
    root = ET.fromstring(data)
    group = root[0] if len(root) and root[0].tag in ("documents", "channel") else root
    out = []
    for rec in group:
        if rec.tag not in ("document", "item"):
            continue
        unid = rec.get("unid")
        fields = {}
        for child in rec:
            if child.tag == "guid":
                unid = unid or child.text
                continue
            fields.setdefault(child.tag, []).append(child.text or "")
        out.append((unid, fields))
    return out


def records_csv(text, sep):
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=sep) if len(sep) == 1 else
                [line.split(sep) for line in text.split("\n") if line])
    header = rows[0]
    out = []
    for row in rows[1:]:
        assert len(row) == len(header), ("columns", header, row)
        fields = dict(zip(header, row))
        out.append((fields.get("UNID"), fields))
    return out


NOTES = {}


def notes_of(notes_path):
    if notes_path not in NOTES:
        notes = {}
        for note in json.load(open(notes_path)):
            notes[note.get("unid", "").upper()] = {i["name"]: i for i in note.get("items", [])}
        NOTES[notes_path] = notes
    return NOTES[notes_path]


def check(kind, path, notes_path, names, sep):
    names = names.split(",")
    notes = notes_of(notes_path)
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if kind == "json":
        records = records_json(data.decode("utf-8"))
    elif kind == "xml":
        records = records_xml(data)
    else:
        records = records_csv(data.decode("utf-8", "replace"), sep)
    for unid, fields in records:
        assert unid and unid.upper() in notes, ("no note for", unid)
        items = notes[unid.upper()]
        for name in names:
            got = fields.get(name)
            item = items.get(name)
            if item is not None and not any(k in item for k in ("text", "textlist", "number", "numbers", "time")):
                continue
            same(item, got if got is not None else "", kind, (unid, name))
    return "ok %d" % len(records)


def answer(args):
    try:
        return check(*args)
    except AssertionError as error:
        return "mismatch: %s" % (error,)


def main():
    if sys.argv[1] == "--each":
        failed = False
        for line in open(sys.argv[2]):
            reply = answer(json.loads(line))
            failed = failed or not reply.startswith("ok")
            print(reply.replace("\n", " "))
        sys.exit(1 if failed else 0)
    kind, path, notes_path, names = sys.argv[1:5]
    sep = sys.argv[5] if len(sys.argv) > 5 else ","
    reply = answer((kind, path, notes_path, names, sep))
    print(reply)
    sys.exit(0 if reply.startswith("ok") else 1)


main()
