"""Reads the rows of a data export and prints them as one JSON object.

Usage: check_rows.py FORMAT FILE
FORMAT is json, xml or csv. JSON: the rows are the objects of the root's
array (the first list among the root's members, or the root itself when it
is a list); "count" is the root's Count member when there is one. XML: the
file must pass "xmllint --noout"; the rows are the children of the group
element, each as its attributes and the texts of its child elements (a
name that repeats gives a list). CSV: every line as a list of cells, and
"widths" the set of their lengths. Prints {"rows": [...], ...} or
"error: ..." on a file the reader refuses.
"""
import csv
import json
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET


def json_rows(text):
    root = json.loads(text)
    count = None
    if isinstance(root, dict):
        inner = next(iter(root.values())) if len(root) == 1 and isinstance(next(iter(root.values())), dict) else root
        count = inner.get("Count")
        rows = next((v for v in inner.values() if isinstance(v, list)), [])
    else:
        rows = root
    return {"rows": rows, "count": count}


def xml_rows(path, text):
    lint = shutil.which("xmllint")
    if lint is not None:
        r = subprocess.run([lint, "--noout", path], capture_output=True, text=True)
        if r.returncode != 0:
            raise ValueError("xmllint: " + r.stderr.strip())
    root = ET.fromstring(text.encode("utf-8"))
    group = root[0] if len(root) else root
    rows = []
    for element in group:
        row = dict(element.attrib)
        for child in element:
            value = child.text or ""
            if child.attrib.get("itempos") is not None:
                row.setdefault("@itempos", {})[child.tag] = child.attrib["itempos"]
            if child.tag in row:
                if not isinstance(row[child.tag], list):
                    row[child.tag] = [row[child.tag]]
                row[child.tag].append(value)
            else:
                row[child.tag] = value
        rows.append(row)
    return {"rows": rows, "root": root.tag, "group": group.tag}


def csv_rows(text):
    rows = list(csv.reader(text.splitlines()))
    return {"rows": rows, "widths": sorted({len(r) for r in rows})}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        if kind == "json":
            out = json_rows(text)
        elif kind == "xml":
            out = xml_rows(path, text)
        else:
            out = csv_rows(text)
    except (ValueError, ET.ParseError) as e:
        print("error: %s" % e)
        return
    print(json.dumps(out))


if __name__ == "__main__":
    main()
