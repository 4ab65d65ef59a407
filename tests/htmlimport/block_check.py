#!/usr/bin/env python3
"""html5lib's block texts of pages before and after the HTML import.

  check MANIFEST   MANIFEST (JSON) lists pairs {"name", "before", "after"}
                   (two files; "before" in "charset" when given, else
                   UTF-8, "after" UTF-8). The body of each is cut into block
                   texts: the text between one block boundary and the next
                   (a block element starting or ending, a br, an hr), white
                   space removed, empty ones left out; script, style and
                   template text left out. Prints a JSON object: name ->
                   {"blocks" (the number of block texts before), "kinds"
                   (sorted, what the differences are owed to: where only the
                   cuts differ, the kinds of the elements making each cut
                   one side has and the other has not; where the text
                   differs, the kinds of element around the differing block
                   texts: "line break", "list", "table", "heading", "link",
                   "picture", or "other" for a cut or block text none of
                   them makes or holds), "differences" (at most 10 lines)}. Exits 77
                   without html5lib.
"""
import difflib
import json
import sys

MISSING = 77

BLOCK = {
    "address", "article", "aside", "blockquote", "caption", "center", "dd", "details", "dialog",
    "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
    "h4", "h5", "h6", "header", "hr", "li", "main", "menu", "nav", "ol", "p", "pre", "section",
    "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "br",
}
KIND = {"br": "line break", "ul": "list", "ol": "list", "li": "list", "dl": "list", "dt": "list",
        "dd": "list", "menu": "list", "table": "table", "tbody": "table", "thead": "table",
        "tfoot": "table", "tr": "table", "td": "table", "th": "table", "caption": "table",
        "h1": "heading", "h2": "heading", "h3": "heading", "h4": "heading", "h5": "heading",
        "h6": "heading", "a": "link", "img": "picture", "map": "picture", "area": "picture"}
SKIP = {"script", "style", "template"}


def blocks(text):
    """[(block text, set of element kinds around or inside it, set of tags
    of the boundaries between it and the block text before)]."""
    import html5lib

    doc = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
    body = doc.find("body")
    out = []
    current = {"text": [], "kinds": set(), "bounds": set()}
    ancestors = []

    def flush(tag):
        # A boundary: the block text so far ends; the element making the
        # boundary counts as around both the text before and the text after.
        kind = KIND.get(tag)
        if kind:
            current["kinds"].add(kind)
        joined = "".join("".join(current["text"]).split())
        if joined:
            out.append((joined, set(current["kinds"]), set(current["bounds"])))
            current["bounds"] = set()
        current["bounds"].add(tag)
        current["text"] = []
        current["kinds"] = {k for k in (KIND.get(a) for a in ancestors) if k}
        if kind:
            current["kinds"].add(kind)

    def add(s):
        if s and "".join(s.split()):
            current["text"].append(s)
            current["kinds"].update(k for k in (KIND.get(a) for a in ancestors) if k)

    def walk(e):
        if not isinstance(e.tag, str) or e.tag in SKIP:
            return
        block = e.tag in BLOCK
        if block:
            flush(e.tag)
        if KIND.get(e.tag) and not block:
            current["kinds"].add(KIND[e.tag])
        ancestors.append(e.tag)
        add(e.text)
        for c in e:
            walk(c)
            add(c.tail)
        ancestors.pop()
        if block:
            flush(e.tag)
        elif KIND.get(e.tag):
            current["kinds"].add(KIND[e.tag])

    if body is not None:
        walk(body)
        flush("body")
    return out


def boundaries(side):
    """{offset in the joined text: tags of the boundary there} inside a
    range of block texts."""
    at, out = 0, {}
    for i, (t, _, bounds) in enumerate(side):
        if i > 0:
            out[at] = bounds
        at += len(t)
    return out


def difference_kinds(a, b):
    """The kinds a differing range of block texts is owed to: when the text
    is the same and only the cuts differ, the kinds of the elements making
    each cut one side has and the other has not ("other" for a cut made by
    none of them); else the kinds around the differing block texts."""
    if "".join(t for t, _, _ in a) == "".join(t for t, _, _ in b):
        ba, bb = boundaries(a), boundaries(b)
        kinds = set()
        for offset in set(ba) ^ set(bb):
            tags = ba.get(offset, bb.get(offset))
            owned = {KIND[t] for t in tags if t in KIND}
            kinds |= owned or {"other"}
        return kinds
    around = set()
    for _, k, _ in a + b:
        around |= k
    return around or {"other"}


def check(manifest_path):
    try:
        import html5lib  # noqa: F401
    except ImportError:
        sys.exit(MISSING)
    with open(manifest_path) as f:
        pages = json.load(f)
    result = {}
    for page in pages:
        sides = []
        for key, charset in (("before", page.get("charset") or "utf-8"), ("after", "utf-8")):
            with open(page[key], "rb") as f:
                data = f.read()
            try:
                text = data.decode(charset, errors="replace")
            except LookupError:
                text = data.decode("utf-8", errors="replace")
            sides.append(blocks(text))
        a, b = sides
        kinds = set()
        lines = []
        matcher = difflib.SequenceMatcher(None, [t for t, _, _ in a], [t for t, _, _ in b],
                                          autojunk=False)
        for op, i1, i2, j1, j2 in matcher.get_opcodes():
            if op == "equal":
                continue
            around = difference_kinds(a[i1:i2], b[j1:j2])
            kinds |= around
            if len(lines) < 10:
                lines.append("%s %r -> %r (%s)" % (
                    op, [t[:40] for t, _, _ in a[i1:min(i2, i1 + 3)]],
                    [t[:40] for t, _, _ in b[j1:min(j2, j1 + 3)]], ", ".join(sorted(around))))
        result[page["name"]] = {"blocks": len(a), "kinds": sorted(kinds), "differences": lines}
    sys.stdout.write(json.dumps(result))
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        return check(sys.argv[2])
    return 2


if __name__ == "__main__":
    sys.exit(main())
