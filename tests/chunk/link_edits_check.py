#!/usr/bin/env python3
"""Reads rendered pages for the link and removal tests with html5lib.

Usage: link_edits_check.py DIR
Reads every DIR/*.html and prints one JSON object: file name -> {
  "errors": parse errors other than the missing doctype,
  "text": the body text without white space,
  "links": per a element with an href, [href, class, title, its text
           without white space],
  "maps": per map element, [its name, [[shape, coords] per area]],
  "usemaps": the usemap attribute of every img that has one,
  "buttons": the count of button elements and inputs of type button,
  "fields": the count of input, select and textarea elements that are no
            button,
  "sections": the count of elements whose class begins "RTSection"}
Exits 77 when html5lib is not installed.
"""
import json
import os
import sys

try:
    import html5lib
except ImportError:
    sys.exit(77)

NS = "{http://www.w3.org/1999/xhtml}"


def squeeze(text):
    return "".join(text.split())


def text_of(element):
    parts = []
    for node in element.iter():
        if node.tag in (NS + "script", NS + "style"):
            continue
        if node.text:
            parts.append(node.text)
        if node is not element and node.tail:
            parts.append(node.tail)
    return "".join(parts)


def body_text(root):
    body = root.find(".//" + NS + "body")
    if body is None:
        body = root
    out = []

    def walk(node):
        if node.tag in (NS + "script", NS + "style"):
            if node.tail:
                out.append(node.tail)
            return
        if node.text:
            out.append(node.text)
        for child in node:
            walk(child)
        if node is not body and node.tail:
            out.append(node.tail)

    walk(body)
    return squeeze("".join(out))


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(strict=False)
    root = parser.parse(data)
    errors = [str(e) for e in parser.errors if "doctype" not in str(e[1]).lower()]
    links = []
    for a in root.iter(NS + "a"):
        if a.get("href") is None:
            continue
        links.append([a.get("href"), a.get("class") or "", a.get("title") or "",
                      squeeze(text_of(a))])
    maps = []
    for m in root.iter(NS + "map"):
        areas = [[a.get("shape") or "", a.get("coords") or ""] for a in m.iter(NS + "area")]
        maps.append([m.get("name") or m.get("id") or "", areas])
    usemaps = [i.get("usemap") for i in root.iter(NS + "img") if i.get("usemap")]
    buttons = 0
    fields = 0
    for node in root.iter():
        tag = node.tag.replace(NS, "") if isinstance(node.tag, str) else ""
        kind = (node.get("type") or "").lower()
        if tag == "button" or (tag == "input" and kind == "button"):
            buttons += 1
        elif tag in ("input", "select", "textarea"):
            fields += 1
    sections = sum(1 for node in root.iter()
                   if isinstance(node.tag, str) and (node.get("class") or "").startswith("RTSection"))
    return {"errors": errors, "text": body_text(root), "links": links, "maps": maps,
            "usemaps": usemaps, "buttons": buttons, "fields": fields, "sections": sections}


def main():
    folder = sys.argv[1]
    result = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html"):
            result[name] = read(os.path.join(folder, name))
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
