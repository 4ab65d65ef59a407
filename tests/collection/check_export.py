"""Reads a data export with the reader of its format and says what it found.

Usage: check_export.py FORMAT FILE [SKIP]
FORMAT is json, xml or csv; SKIP bytes at the start (a content header) are
not part of the document. A byte order mark is read as such. Prints one
line: "ok" and a summary (the JSON top-level keys, the XML root and its
children, the CSV rows), or the reader's error; exits 1 on an error.
"""
import csv
import io
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def main():
    kind, path = sys.argv[1], sys.argv[2]
    skip = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    data = open(path, "rb").read()[skip:]
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    text = data.decode("utf-8")
    try:
        if kind == "json":
            value = json.loads(text)
            if isinstance(value, dict):
                print("ok", json.dumps(value, sort_keys=True))
            else:
                print("ok", json.dumps(value))
        elif kind == "xml":
            lint = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
            if lint.returncode != 0:
                print("xmllint:", lint.stderr.decode("utf-8", "replace").strip())
                sys.exit(1)
            root = ET.fromstring(data)
            print("ok", root.tag, " ".join(child.tag for child in root.iter() if child is not root))
        else:
            rows = list(csv.reader(io.StringIO(text, newline="")))
            print("ok", json.dumps(rows))
    except Exception as error:  # the reader's own complaint is the answer
        print("error:", type(error).__name__, error)
        sys.exit(1)


main()
