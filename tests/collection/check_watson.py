"""Reads a Watson-shape JSON export and the pages its rows name.

Usage: check_watson.py FILE
The whole file must be read by json.loads as an array of row objects. Every
page a row names ("pathname") is read once: an .htm page by html5lib (its
title, its headings as [tag, text], the text of its paragraphs and its body,
and the number of its script elements), a .txt
page as UTF-8 text. Prints {"rows": [...], "pages": {path: {...}}}, or
"error: ..." when a reader refuses the output.
"""
import json
import sys

import html5lib


def html_page(path):
    with open(path, "rb") as f:
        doc = html5lib.parse(f.read(), treebuilder="etree", namespaceHTMLElements=False)
    title = doc.find(".//title")
    out = {"title": title.text if title is not None else None, "headings": [], "paragraphs": []}
    for el in doc.iter():
        if el.tag in ("h1", "h2", "h3", "h4", "h5", "h6"):
            out["headings"].append([el.tag, "".join(el.itertext())])
        if el.tag == "p":
            out["paragraphs"].append("".join(el.itertext()))
    out["scripts"] = len(doc.findall(".//script"))
    body = doc.find(".//body")
    out["body"] = "".join(body.itertext()).strip() if body is not None else ""
    return out


def main():
    with open(sys.argv[1], "rb") as f:
        rows = json.loads(f.read().decode("utf-8"))
    if not isinstance(rows, list):
        raise ValueError("the root is not an array")
    pages = {}
    for row in rows:
        for unit in row.get("answer_units", []):
            path = unit.get("pathname")
            if path is None or path in pages:
                continue
            if path.endswith(".htm"):
                pages[path] = html_page(path)
            else:
                with open(path, "rb") as f:
                    pages[path] = {"text": f.read().decode("utf-8")}
    print(json.dumps({"rows": rows, "pages": pages}))


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the reader's refusal is the answer
        print("error: %s: %s" % (type(e).__name__, e))
