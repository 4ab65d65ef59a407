#!/usr/bin/env python3
"""A model of what a wiki matching run makes of a body, kept apart from the engine.

Usage: wiki_scan_model.py DIR
DIR/cases.json lists the runs: [{"file": stored body bytes in DIR,
"options": the option text, "keys": the keys the lookup view holds,
"path": the wiki database's path as the compose formula shows it}, ...].
Prints one JSON list, per run in order: {
  "text": the hex of every text record's characters after the run, in
          order and without NULs (a link or hotspot shows its own text),
  "doclinks": document links made,
  "formulas": the compose formula of each missing page, in order}.

The rules: the written references are found in each text record from left
to right, each from an open delimiter to the first close delimiter after
it ("((" and "))", or the four characters of "WikiDelimiters="). Texts
inside a hotspot stay. With "Tag=" (a trailing ':' dropped) only
references starting with the tag and ':' count, and the rest of the
reference is read without them. A reference is target, optionally '|'
and a label; a '#' in the target starts the anchor. URL targets (http:,
https:, file:, mailto:) show the target without scheme; "google:words"
shows the words; a target whose key (before the '#') the view holds
becomes a document link showing the label or the key. Otherwise a
two-way run that resolves ("OneWayOnly=" not yes, "ResolveTags=" absent
or yes) makes a compose hotspot showing the label or the whole target,
whose formula inserts the target before its '#'.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_records import records  # noqa: E402

TEXT = 0xFF85
HOTSPOT_BEGINS = (0xFFA9, 0xFFAD, 0xFF7E)
HOTSPOT_ENDS = (0x00AA, 0x00AE, 0x007F)
KEY_LIMIT = 80


def read_options(text):
    out = {}
    for word in text.split():
        if "=" in word:
            name, value = word.split("=", 1)
            out[name.lower()] = value
    return out


def literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Run:
    def __init__(self, options, keys, path):
        o = read_options(options)
        self.tag = o.get("tag", "")
        if self.tag.endswith(":"):
            self.tag = self.tag[:-1]
        delimiters = o.get("wikidelimiters", "")
        self.open, self.close = ("((", "))") if len(delimiters) != 4 else (delimiters[:2],
                                                                             delimiters[2:])
        one_way = o.get("onewayonly", "").lower() == "yes"
        self.resolve = one_way or o.get("resolvetags", "yes").lower() == "yes"
        self.compose = not one_way and self.resolve and "'" not in self.open
        self.keys = {k.lower() for k in keys}
        form = o.get("form", "") or self.tag or "Document"
        self.prefix = ("@Command([Compose]; " + literal("") + ":" + literal(path) + "; " +
                       literal(form) + "); @Command([EditGoToField]; \"Subject\"); "
                       "@Command([EditInsertText]; ")
        self.doclinks = 0
        self.formulas = []

    def shown(self, inner):
        """What a reference (without delimiters) shows after the run; None: it stays."""
        if self.tag:
            if inner[:len(self.tag) + 1].lower() != self.tag.lower() + ":":
                return None
            inner = inner[len(self.tag) + 1:]
        target, piped, label = inner.partition("|")
        if not target:
            return None
        if not self.resolve:
            return None
        low = target.lower()
        for scheme in ("http:", "https:", "file:", "mailto:"):
            if low.startswith(scheme) and len(target) > len(scheme):
                if label:
                    return label
                rest = target[len(scheme):].lstrip("/:")
                return rest or target
        if low.startswith("google:") and len(target) > 7:
            return label or target[7:]
        hash_at = target.rfind("#")
        key = target[:hash_at] if hash_at > 0 else target
        if (key.lower() in self.keys and len(key) <= KEY_LIMIT and "'" not in target):
            self.doclinks += 1
            return label or (target if piped else key)
        if self.compose and (label or not piped):
            self.formulas.append(self.prefix + literal(target.split("#", 1)[0]) + ");")
            return label or target
        return None

    def text(self, chars):
        out = []
        at = 0
        while True:
            start = chars.find(self.open, at)
            end = chars.find(self.close, start + 2) if start >= 0 else -1
            if start < 0 or end < 0:
                out.append(chars[at:])
                return "".join(out)
            shown = self.shown(chars[start + 2:end])
            out.append(chars[at:start])
            out.append(chars[start:end + 2] if shown is None else shown)
            at = end + 2


def model(data, run):
    depth = 0
    text = []
    for sig, raw in records(data):
        if sig in HOTSPOT_BEGINS:
            depth += 1
        elif sig in HOTSPOT_ENDS:
            depth = max(0, depth - 1)
        elif sig == TEXT and len(raw) > 8:
            chars = raw[8:].decode("latin-1").replace("\0", "")
            text.append(chars if depth else run.text(chars))
    return {"text": "".join(text).encode("latin-1").hex(), "doclinks": run.doclinks,
            "formulas": run.formulas}


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    out = []
    for case in cases:
        with open(os.path.join(folder, case["file"]), "rb") as f:
            data = f.read()
        out.append(model(data, Run(case["options"], case["keys"], case["path"])))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
