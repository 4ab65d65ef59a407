"""Reads what a data export with rich-text fields wrote, with real readers.

Usage: check_richtext.py MODE FILE
  json  FILE   the JSON value
  xml   FILE   xmllint --noout, then the element tree as JSON
               ({"tag", "attrs", "text", "children"})
  csv   FILE   the rows
  html  FILE   the text html5lib reads in the page, white space normalised
  mht   FILE   the MIME message read by Python's email: its defects and the
               content types of its parts
Prints one JSON value, or "error: ..." and exits 1.

Usage: check_richtext.py batch MODE FILE [MODE FILE ...]
  the answers of every pair as one JSON array (one process for many files):
  {"value": ...} for a file that read, {"error": "..."} for one that did not
"""
import csv
import email
import email.policy
import io
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def tree(element):
    return {"tag": element.tag, "attrs": dict(element.attrib), "text": element.text or "",
            "children": [tree(child) for child in element]}


def html_text(data):
    import html5lib
    document = html5lib.parse(data, namespaceHTMLElements=False)
    body = document.find("body")
    parts = []
    for node in (body if body is not None else document).iter():
        if node.tag in ("script", "style"):
            continue
        if node.text:
            parts.append(node.text)
        if node.tail:
            parts.append(node.tail)
    return " ".join(" ".join(parts).split())


def read(mode, path):
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if mode == "json":
        return json.loads(data.decode("utf-8"))
    if mode == "xml":
        lint = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
        if lint.returncode != 0:
            raise ValueError("xmllint " + lint.stderr.decode("utf-8", "replace").strip())
        return tree(ET.fromstring(data))
    if mode == "csv":
        csv.field_size_limit(sys.maxsize)  # a whole rendering is one cell
        return list(csv.reader(io.StringIO(data.decode("utf-8", "replace"), newline="")))
    if mode == "html":
        return html_text(data.decode("utf-8", "replace"))
    if mode == "mht":
        message = email.message_from_bytes(data, policy=email.policy.default)
        defects = [str(d) for part in message.walk() for d in part.defects]
        types = [part.get_content_type() for part in message.walk()]
        plain = "".join(part.get_content() for part in message.walk()
                        if part.get_content_type() == "text/plain")
        return {"defects": defects, "types": types, "plain": plain}
    raise ValueError("mode " + mode)


def answer(mode, path):
    try:
        return {"value": read(mode, path)}
    except Exception as error:  # the reader's own complaint is the answer
        return {"error": "%s: %s %s" % (path, type(error).__name__, error)}


def main():
    try:
        if sys.argv[1] == "batch":
            pairs = sys.argv[2:]
            print(json.dumps([answer(pairs[i], pairs[i + 1]) for i in range(0, len(pairs), 2)]))
        else:
            print(json.dumps(read(sys.argv[1], sys.argv[2])))
    except Exception as error:  # the reader's own complaint is the answer
        print("error:", type(error).__name__, error)
        sys.exit(1)


main()
