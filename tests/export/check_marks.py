#!/usr/bin/env python3
"""Compares pages exported with and without the marking of hand-written
HTML delimiters. Reads a JSON list of {"name", "plain", "marked"} (two page
files each) from the file named by the first argument; html5lib reads each
page and tinycss2 its style attributes, and every visible character of the
body (white space aside) gets its weight and colour as the page shows them
(b and strong elements, font colors, style font-weight and color, inherited
from the nearest element that sets them). Prints a JSON object: name ->
{"errors": [...], "marks": how many "[<" and ">]" the marked page shows bold
and black}. Errors: the two pages' texts differ, a character other than a
mark's shows in another weight or colour, a mark shows other than bold and
black while the plain page shows it otherwise.

Exit code 77: html5lib or tinycss2 is not installed.
"""
import json
import sys

MISSING = 77
NS = "{http://www.w3.org/1999/xhtml}"
BLACKS = {"black", "#000", "#000000", "rgb(0,0,0)", "rgb(0, 0, 0)"}
SKIP = {"head", "script", "style", "title"}
BOLD_TAGS = {"b", "strong", "th", "h1", "h2", "h3", "h4", "h5", "h6"}


def colour(value):
    value = value.strip().lower()
    return "black" if value in BLACKS else value


def declarations(tinycss2, style):
    out = {}
    for d in tinycss2.parse_declaration_list(style, skip_comments=True, skip_whitespace=True):
        if d.type == "declaration":
            out[d.lower_name] = tinycss2.serialize(d.value).strip().lower()
    return out


def weight(value, inherited):
    if value in ("bold", "bolder"):
        return True
    if value in ("normal", "lighter"):
        return False
    try:
        return int(value) >= 600
    except ValueError:
        return inherited


def characters(tinycss2, doc):
    chars = []

    def add(text, style):
        for ch in text or "":
            if not ch.isspace():
                chars.append((ch, style))

    def walk(element, style):
        tag = element.tag.replace(NS, "") if isinstance(element.tag, str) else ""
        if tag in SKIP:
            return
        bold, col = style
        if tag in BOLD_TAGS:
            bold = True
        if tag == "font" and element.get("color"):
            col = colour(element.get("color"))
        if tag == "body" and element.get("text"):
            col = colour(element.get("text"))
        if element.get("style"):
            d = declarations(tinycss2, element.get("style"))
            if "font-weight" in d:
                bold = weight(d["font-weight"], bold)
            if "color" in d:
                col = colour(d["color"])
        own = (bold, col)
        add(element.text, own)
        for child in element:
            walk(child, own)
            add(child.tail, own)

    walk(doc, (False, "black"))
    return chars


def compare(tinycss2, html5lib, plain_path, marked_path):
    with open(plain_path, "rb") as f:
        plain = characters(tinycss2, html5lib.parse(f.read()))
    with open(marked_path, "rb") as f:
        marked = characters(tinycss2, html5lib.parse(f.read()))
    errors = []
    text_p = "".join(c for c, _ in plain)
    text_m = "".join(c for c, _ in marked)
    if text_p != text_m:
        at = next((i for i, (a, b) in enumerate(zip(text_p, text_m)) if a != b),
                  min(len(text_p), len(text_m)))
        return {"errors": ["texts differ at %d: %r / %r" % (at, text_p[at:at + 60], text_m[at:at + 60])],
                "marks": 0}
    in_mark = [False] * len(text_m)
    starts = []
    for mark in ("[<", ">]"):
        at = text_m.find(mark)
        while at >= 0:
            starts.append(at)
            in_mark[at] = in_mark[at + 1] = True
            at = text_m.find(mark, at + 1)
    marks = 0
    for at in starts:
        if all(marked[i][1] == (True, "black") for i in (at, at + 1)):
            marks += 1
        elif any(marked[i][1] != plain[i][1] for i in (at, at + 1)):
            errors.append("mark at %d shows %r" % (at, [marked[at][1], marked[at + 1][1]]))
    for i, ((ch, p), (_, m)) in enumerate(zip(plain, marked)):
        if p != m and not in_mark[i]:
            errors.append("%r at %d: %r without the marks, %r with them" % (ch, i, p, m))
            if len(errors) > 20:
                break
    return {"errors": errors, "marks": marks}


def main():
    try:
        import html5lib
        import tinycss2
    except ImportError:
        return MISSING
    with open(sys.argv[1]) as f:
        pages = json.load(f)
    result = {}
    for page in pages:
        result[page["name"]] = compare(tinycss2, html5lib, page["plain"], page["marked"])
    sys.stdout.write(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
