#!/usr/bin/env python3
"""html5lib's view of the tables of a page, and a model of where HTML's
table algorithm puts each cell.

  tables PAGE   Prints a JSON list of the page's tables in document order
                (nested ones too): {"depth" (1 outermost), "rows": [[{"text"
                (white space removed, without nested tables' text),
                "colspan", "rowspan", "nested" (tables directly in the
                cell)}]]}, and "pre": the texts of the pre elements (line
                breaks kept, other white space as it stands).
  compare A B   Prints a JSON object comparing the tables of page B with
                those of page A in document order: "tables" (A's count),
                "found" (B's), "compared" (tables of A that are no tabbed,
                caption or click-through table, nor inside one), "equal"
                (of those, the ones B has with as many rows and, per row, the
                same cells: colspan, rowspan, text, nested tables),
                "differences" (at most 10), "pre" (A's pre texts with their
                line breaks found in B, of how many).
  kinds A B     Prints a JSON object comparing the tables of page B with
                those of page A, tabbed, caption and click-through tables
                included: per table of each page in document order (the
                small tables of tab strips and caption rows left out) its
                kind as shown ("tabbed", "caption", "click" or ""), its
                labels (tab strip labels, row titles or captions, in
                order) and its rows without strip and caption rows, each
                cell with its text and background colour (bgcolor, else
                the style's background colour). "a" and "b" hold the two
                lists' lengths, "kinds" A's kinds, "labels" A's labels
                in order, "equal" the tables of A
                that B has alike, "differences" at most 10.
  model PAGE    Prints a JSON list, per outermost table, of its cells in
                document order: {"text", "row", "column"}, the grid cell
                that shows the cell's content: HTML's table model (each
                cell in the first free column of its row; a row span ends
                with its row group; a span that is missing, zero, negative
                or no number counts as 1), the grid cut at 64 columns (a
                cell that finds no column shows in the row's last cell), a
                block's shown cell its last one, cut to the 255-row table
                it starts in.
Exits 77 without html5lib.
"""
import json
import sys

MISSING = 77
COLUMNS = 64
CHUNK = 255


def parse(path):
    import html5lib

    with open(path, "rb") as f:
        return html5lib.parse(f.read(), treebuilder="etree", namespaceHTMLElements=False)


def text_of(e, skip_tables=True):
    parts = []

    def walk(n):
        if n.text:
            parts.append(n.text)
        for c in n:
            if not (skip_tables and c.tag == "table"):
                walk(c)
            if c.tail:
                parts.append(c.tail)

    walk(e)
    return "".join("".join(parts).split())


def span(cell, name):
    try:
        v = int(cell.get(name, "1").strip())
    except ValueError:
        return 1
    return v if v >= 1 else 1


def groups(table):
    """The row groups of a table: lists of tr elements."""
    out, run = [], []
    for c in table:
        if c.tag == "tr":
            run.append(c)
            continue
        if run:
            out.append(run)
            run = []
        if c.tag in ("thead", "tbody", "tfoot"):
            out.append([r for r in c if r.tag == "tr"])
    if run:
        out.append(run)
    return out


def tables(path):
    doc = parse(path)
    out = []

    def walk(e, depth, inside=False):
        for c in e:
            if c.tag == "table":
                rows = []
                for group in groups(c):
                    for tr in group:
                        rows.append([{"text": text_of(td), "colspan": td.get("colspan", "1"),
                                      "rowspan": td.get("rowspan", "1"),
                                      "nested": sum(1 for x in td if x.tag == "table")}
                                     for td in tr if td.tag in ("td", "th")])
                cls = c.get("class", "")
                special = ("RTCapTbl" in cls or "RTClkTbl" in cls or
                           any(x.get("class", "") in ("RTTabUL", "RTTabTR") for x in c.iter()))
                out.append({"depth": depth + 1, "rows": rows, "special": special,
                            "inside": inside})
                walk(c, depth + 1, inside or special)
            else:
                walk(c, depth, inside)

    walk(doc, 0)
    pres = ["".join(p.itertext()) for p in doc.iter("pre")]
    return {"tables": out, "pre": pres}


def compare(path_a, path_b):
    a, b = tables(path_a), tables(path_b)
    out = {"tables": len(a["tables"]), "found": len(b["tables"]), "compared": 0, "equal": 0,
           "differences": []}

    def norm(rows):
        return [[(c["text"], str(c["colspan"]).strip() or "1", str(c["rowspan"]).strip() or "1",
                  c["nested"]) for c in row] for row in rows]

    for i, t in enumerate(a["tables"]):
        if t["special"] or t["inside"]:
            continue
        out["compared"] += 1
        other = b["tables"][i] if i < len(b["tables"]) else None
        if other is not None and norm(other["rows"]) == norm(t["rows"]):
            out["equal"] += 1
        elif len(out["differences"]) < 10:
            out["differences"].append({"table": i, "before": norm(t["rows"])[:3],
                                       "after": norm(other["rows"])[:3] if other else None})
    lines = lambda s: [x.strip() for x in s.replace("\r", "").split("\n") if x.strip()]
    after = [lines(p) for p in b["pre"]]
    out["pre"] = len(a["pre"])
    out["pre_found"] = sum(1 for p in a["pre"] if lines(p) in after)
    return out


def is_strip_row(tr):
    return tr.tag == "tr" and "RTTabTR" in tr.get("class", "")


def is_caption_row(tr):
    return tr.tag == "tr" and "RTCapTblH" in tr.get("class", "")


def is_titled_row(tr):
    rid = tr.get("id", "").lower()
    return tr.tag == "tr" and "ttbl" in rid and "row" in rid and tr.get("title", "") != ""


def cell_colour(td):
    """The cell's background colour and picture as the page gives them:
    bgcolor, else the style's background-color or the colour in its
    background (the last one given wins); the URL of a background picture
    (background or background-image)."""
    import re

    colour, picture = td.get("bgcolor", ""), ""
    for part in td.get("style", "").split(";"):
        name, _, value = part.partition(":")
        name, value = name.strip().lower(), value.strip()
        if not value:
            continue
        url = re.search(r"url\(\s*['\"]?([^'\")]*)", value)
        if name in ("background", "background-image") and url:
            picture = url.group(1)
        if name == "background-color":
            colour = value
        elif name == "background":
            found = re.search(r"(rgba?\([^)]*\)|#[0-9a-fA-F]{3,6}\b|transparent)", value)
            if "linear-gradient(" in value:
                colour = value
            elif found:
                colour = found.group(1)
    return colour.lower().replace(" ", "") + ("|" + picture if picture else "")


def label_of_strip(tr):
    font = next((f for f in tr.iter("font") if f.get("size") == "4"), None)
    if font is None:
        return ""
    return (font.tail or "").replace("\xa0", " ").strip()


def kind_tables(path):
    doc = parse(path)
    out = []

    def walk(e):
        for c in e:
            if c.tag == "table":
                rows = [tr for g in groups(c) for tr in g]
                kind = ""
                labels = []
                if any(is_strip_row(tr) or is_titled_row(tr) for tr in rows):
                    kind = "tabbed"
                elif any(is_caption_row(tr) for tr in rows):
                    kind = "caption"
                elif "RTClkTbl" in c.get("class", ""):
                    kind = "click"
                for tr in rows:
                    if is_strip_row(tr):
                        labels.append(label_of_strip(tr))
                    elif is_titled_row(tr):
                        labels.append(tr.get("title").replace("\xa0", " ").strip())
                    elif is_caption_row(tr):
                        first = next((t for t in tr.itertext() if t.strip()), "")
                        labels.append(first.replace("\xa0", " ").strip())
                shown = [[{"text": text_of(td), "colour": cell_colour(td)}
                          for td in tr if td.tag in ("td", "th")]
                         for tr in rows if not (is_strip_row(tr) or is_caption_row(tr))]
                out.append({"kind": kind, "labels": labels, "rows": shown})
                for tr in rows:
                    if is_strip_row(tr) or is_caption_row(tr):
                        continue
                    walk(tr)
            else:
                walk(c)

    walk(doc)
    return out


def compare_kinds(path_a, path_b):
    a, b = kind_tables(path_a), kind_tables(path_b)
    out = {"a": len(a), "b": len(b), "kinds": [t["kind"] for t in a],
           "labels": [x for t in a for x in t["labels"]], "equal": 0, "differences": []}
    for i, t in enumerate(a):
        other = b[i] if i < len(b) else None
        if other == t:
            out["equal"] += 1
        elif len(out["differences"]) < 10:
            out["differences"].append({"table": i, "before": t, "after": other})
    return out


def model(path):
    doc = parse(path)
    result = []

    def place(table):
        cells = []
        rows = [(tr, len(g) - i) for g in groups(table) for i, tr in enumerate(g)]
        owner = [[None] * COLUMNS for _ in rows]
        for r, (tr, left) in enumerate(rows):
            k = 0
            last = None
            for td in tr:
                if td.tag not in ("td", "th"):
                    continue
                while k < COLUMNS and owner[r][k] is not None:
                    k += 1
                if k >= COLUMNS:
                    shown = owner[r][COLUMNS - 1]
                    cells.append({"text": text_of(td), "row": shown[0], "column": shown[1]})
                    continue
                w = min(span(td, "colspan"), COLUMNS - k)
                h = min(span(td, "rowspan"), left)
                for j in range(1, w):
                    if owner[r][k + j] is not None:
                        w = j
                        break
                end = (r // CHUNK + 1) * CHUNK
                shown = (min(r + h - 1, end - 1), k + w - 1)
                for y in range(r, r + h):
                    for x in range(k, k + w):
                        if owner[y][x] is None:
                            owner[y][x] = shown
                cells.append({"text": text_of(td), "row": shown[0], "column": shown[1]})
                k += w
        return cells

    def walk(e):
        for c in e:
            if c.tag == "table":
                result.append(place(c))
            else:
                walk(c)

    walk(doc)
    return result


def main():
    try:
        import html5lib  # noqa: F401
    except ImportError:
        return MISSING
    command, path = sys.argv[1], sys.argv[2]
    if command == "compare":
        print(json.dumps(compare(path, sys.argv[3])))
    elif command == "kinds":
        print(json.dumps(compare_kinds(path, sys.argv[3])))
    else:
        print(json.dumps(tables(path) if command == "tables" else model(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
