"""Reads a collection's sorts back: for each sort the test ran, the order it
gave must be a Python stable sort of the same titles by the same keys (the
order before the sort, grouped by category when there are categories, the
documents without a category last), every document of the databases read
with "qvdb export-json" must be in it exactly once, and the titles taken
from the Subject item must be that item's text as HTML text cut to 62
characters.

Usage: check_sort.py RESULTS.json EXPORT.json...
RESULTS.json: {"sorts": [{"options", "title", "categories", "before": [doc],
"after": [doc], "categories_after": [[cat1, cat2]]}]}; a doc is
{"unid", "replica", "title", "cat1", "cat2"}, texts in hexadecimal.
"""
import json
import math
import re
import sys

FOLD = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")
NUMBER = re.compile(rb"^[ \t\n\v\f\r]*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)")


def leading_number(text):
    """What C's strtod reads at the start of the text (0 without a number)."""
    m = NUMBER.match(text)
    if m:
        return float(m.group(1))
    stripped = text.lstrip(b" \t\n\v\f\r")
    sign = -1.0 if stripped[:1] == b"-" else 1.0
    body = stripped[1:] if stripped[:1] in (b"+", b"-") else stripped
    if body[:3].lower() == b"inf":
        return sign * math.inf
    return 0.0  # a NaN is read as 0 too


def keys(value):
    value = value or ""
    v = value.lower()
    if "no" in v:
        return None
    return {"desc": "desc" in v, "case": "case" in v or "sens" in v, "num": "num" in v}


def option(options, key):
    m = re.search(r"(?:^|[^A-Za-z0-9'\"|~])" + key + r"=(\S*)", options, re.I)
    return m.group(1) if m else None


def sort_key(k, text):
    if k["num"]:
        return leading_number(text)
    return text if k["case"] else text.translate(FOLD)


def stable(items, k, field):
    if k is None:
        return list(items)
    return sorted(items, key=lambda d: sort_key(k, d[field]), reverse=k["desc"])


def html_title(subject):
    """An ASCII subject as the engine's HTML text of a title."""
    raw = subject.encode("ascii")[:63]
    out = raw.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
    out = out.replace(b'"', b"&quot;").replace(b"\t", b" ")
    if len(out) > 62:
        cut = 62
        amp, semi = out.rfind(b"&", 0, cut), out.rfind(b";", 0, cut)
        if amp > semi:
            cut = amp
        out = out[:cut]
    return out


def main():
    results = json.load(open(sys.argv[1]))
    documents = {}
    for path in sys.argv[2:]:
        export = json.load(open(path))
        replica = export["database"]["replica_id"]
        for note in export["notes"]:
            if note.get("class") != 1 or note.get("deleted"):
                continue
            items = {i["name"].lower(): i for i in note.get("items", [])}
            documents[(replica, note["unid"])] = items
    failures = []
    for run in results["sorts"]:
        where = run["options"] + " title " + run["title"]
        for d in run["before"] + run["after"]:
            for f in ("title", "cat1", "cat2"):
                d[f] = bytes.fromhex(d[f])
        after = [(d["replica"], d["unid"]) for d in run["after"]]
        if len(after) != len(set(after)):
            failures.append(where + ": a document is in the list twice")
        if set(after) != set(documents):
            failures.append(where + ": %d documents in the list, %d in the databases" %
                            (len(set(after)), len(documents)))
        opts = run["options"]
        sort = option(opts, "Sort")
        if sort is not None and sort.lower() != "yes":
            expected = run["before"]
        elif not run["categories"]:
            expected = stable(run["before"], keys(option(opts, "TitleSort")), "title")
        else:
            t, c1, c2 = (keys(option(opts, k)) for k in ("TitleSort", "Cat1Sort", "Cat2Sort"))
            groups = {}
            for d in run["before"]:
                if d["cat1"]:
                    groups.setdefault((d["cat1"], d["cat2"]), []).append(d)
            cats = [{"cat1": a, "cat2": b} for (a, b) in groups]
            if c1 is not None or c2 is not None:
                cats = stable(cats, c2, "cat2")
                cats = stable(cats, c1, "cat1")
            expected = []
            for c in cats:
                expected += stable(groups[(c["cat1"], c["cat2"])], t, "title")
            expected += stable([d for d in run["before"] if not d["cat1"]], t, "title")
            got = [[bytes.fromhex(a), bytes.fromhex(b)] for a, b in run["categories_after"]]
            if got != [[c["cat1"], c["cat2"]] for c in cats]:
                failures.append(where + ": the categories are not in the order expected")
        if [(d["replica"], d["unid"]) for d in expected] != after:
            failures.append(where + ": the documents are not in the order a stable sort gives")
        if run["title"] == "Subject" and "charset" not in opts.lower():
            for d in run["after"]:
                subject = documents.get((d["replica"], d["unid"]), {}).get("subject", {}).get("text")
                if subject is None or not subject.isascii() or not subject.isprintable():
                    continue
                if d["title"] != html_title(subject):
                    failures.append("%s: %s has the title %r for the subject %r" %
                                    (where, d["unid"], d["title"], subject))
    for f in failures[:40]:
        print(f)
    print("%d sorts read, %d failures" % (len(results["sorts"]), len(failures)))
    sys.exit(1 if failures else 0)


main()
