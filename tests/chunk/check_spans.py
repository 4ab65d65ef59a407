#!/usr/bin/env python3
"""Reads every DIR/*.html with html5lib and prints a JSON object: file name
-> [rowspan, colspan] of the first cell of the first row of the page's first
table (1 where the attribute is absent), or null for a page without a table.

Usage: check_spans.py DIR. Exit code 77: html5lib is not installed.
"""
import json
import os
import sys

MISSING = 77
NS = "{http://www.w3.org/1999/xhtml}"


def span(cell, name):
    try:
        return int(cell.get(name, "1"))
    except ValueError:
        return None


def first_cell(table):
    for row in table.iter(NS + "tr"):
        for cell in row:
            if cell.tag in (NS + "td", NS + "th"):
                return [span(cell, "rowspan"), span(cell, "colspan")]
        return None
    return None


def main():
    try:
        import html5lib
    except ImportError:
        return MISSING
    folder = sys.argv[1]
    result = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".html"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            doc = html5lib.parse(f.read())
        table = next(iter(doc.iter(NS + "table")), None)
        result[name] = first_cell(table) if table is not None else None
    sys.stdout.write(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
