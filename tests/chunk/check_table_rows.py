#!/usr/bin/env python3
"""Reads every DIR/*.html with html5lib and prints a JSON object: file name
-> the page's top-level tables (tables inside no other table), each a list
of its own rows (rows of tables nested in its cells are not its rows), each
row a list of its cells' texts (a cell's whole text, nested tables
included, with runs of white space made one space and trimmed).

Usage: check_table_rows.py DIR. Exit code 77: html5lib is not installed.
"""
import json
import os
import sys

MISSING = 77
NS = "{http://www.w3.org/1999/xhtml}"


def text_of(element):
    return " ".join("".join(element.itertext()).split())


def own_rows(table):
    """The rows of the table itself, in document order."""
    rows = []

    def walk(element):
        for child in element:
            if child.tag == NS + "table":
                continue
            if child.tag == NS + "tr":
                rows.append([text_of(cell) for cell in child
                             if cell.tag in (NS + "td", NS + "th")])
                continue
            walk(child)

    walk(table)
    return rows


def top_tables(element, found):
    for child in element:
        if child.tag == NS + "table":
            found.append(own_rows(child))
        else:
            top_tables(child, found)
    return found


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
            document = html5lib.parse(f.read())
        result[name] = top_tables(document, [])
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
