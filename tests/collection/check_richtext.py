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


def main():
    mode, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        if mode == "json":
            print(json.dumps(json.loads(data.decode("utf-8"))))
        elif mode == "xml":
            lint = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
            if lint.returncode != 0:
                print("error: xmllint", lint.stderr.decode("utf-8", "replace").strip())
                sys.exit(1)
            print(json.dumps(tree(ET.fromstring(data))))
        elif mode == "csv":
            csv.field_size_limit(sys.maxsize)  # a whole rendering is one cell
            print(json.dumps(list(csv.reader(io.StringIO(data.decode("utf-8", "replace"), newline="")))))
        elif mode == "html":
            print(json.dumps(html_text(data.decode("utf-8", "replace"))))
        elif mode == "mht":
            message = email.message_from_bytes(data, policy=email.policy.default)
            defects = [str(d) for part in message.walk() for d in part.defects]
            types = [part.get_content_type() for part in message.walk()]
            plain = "".join(part.get_content() for part in message.walk()
                            if part.get_content_type() == "text/plain")
            print(json.dumps({"defects": defects, "types": types, "plain": plain}))
        else:
            print("error: mode", mode)
            sys.exit(1)
    except Exception as error:  # the reader's own complaint is the answer
        print("error:", type(error).__name__, error)
        sys.exit(1)


main()
