#!/usr/bin/env python3
"""html5lib's lists, rules and line breaks of two pages (or of each of
several pairs), compared.

  check BEFORE AFTER [BEFORE AFTER ...]
                       Parses both pages (UTF-8) of each pair and prints,
                       one line a pair in the order given, a JSON object:
                       "before" and "after" (what each holds), "equal"
                       (true when both hold the same). What a page holds:
                       "lists", one entry per ul or ol in document order
                       ([tag, nesting depth among lists, li texts (their own
                       text, white space collapsed, nested lists left out),
                       list-style-type, check box]), where list-style-type
                       and the check box ("checked", "unchecked" or "") come
                       from the list's style attribute or, without one, its
                       first li's; "items", the texts of every li in
                       document order; "hr" and "br", the number of each.
                       Exits 77 without html5lib.
"""
import json
import re
import sys

MISSING = 77
CHECKED = ("vwicn201", "R0lGODlhBwAHAPUAAAAAAAQEBAgICAwMDBAQEBQU",
           "R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICA")
UNCHECKED = ("vwicn200", "R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=")


def style_of(e, name):
    m = re.search(r"(?:^|;)\s*" + re.escape(name) + r"\s*:\s*([^;]*)", e.get("style") or "")
    return m.group(1).strip() if m else None


def list_look(e):
    first = next((c for c in e if c.tag == "li"), None)
    look_type, box = None, ""
    for node in (e, first):
        if node is None:
            continue
        t = style_of(node, "list-style-type")
        image = style_of(node, "list-style-image") or ""
        if look_type is None and t:
            look_type = t
        if not box:
            if any(c in image for c in CHECKED):
                box = "checked"
            elif any(c in image for c in UNCHECKED):
                box = "unchecked"
    return look_type or "", box


def own_text(li):
    parts = [li.text or ""]
    for c in li:
        if c.tag not in ("ul", "ol"):
            parts.append("".join(c.itertext()))
        parts.append(c.tail or "")
    return " ".join("".join(parts).split())


def holds(path):
    import html5lib

    with open(path, "rb") as f:
        doc = html5lib.parse(f.read(), treebuilder="etree", namespaceHTMLElements=False,
                             transport_encoding="utf-8")
    body = doc.find("body")
    found = {"lists": [], "items": [], "hr": 0, "br": 0}

    def walk(e, depth):
        if not isinstance(e.tag, str) or e.tag in ("script", "style"):
            return
        if e.tag in ("hr", "br"):
            found[e.tag] += 1
        if e.tag == "li":
            found["items"].append(own_text(e))
        inner = depth
        if e.tag in ("ul", "ol"):
            inner = depth + 1
            texts = [own_text(li) for li in e if li.tag == "li"]
            found["lists"].append([e.tag, inner, texts] + list(list_look(e)))
        for c in e:
            walk(c, inner)

    if body is not None:
        walk(body, 0)
    return found


def main():
    try:
        import html5lib  # noqa: F401
    except ImportError:
        return MISSING
    pages = sys.argv[2:]
    if len(sys.argv) < 4 or sys.argv[1] != "check" or len(pages) % 2 != 0:
        print(__doc__)
        return 2
    for k in range(0, len(pages), 2):
        before, after = holds(pages[k]), holds(pages[k + 1])
        print(json.dumps({"before": before, "after": after, "equal": before == after}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
