#!/usr/bin/env python3
"""Reads the pages of the chunk link-matching tests with html5lib and tinycss2.

Usage: link_matching_check.py DIR
Reads every DIR/*.html and prints one JSON object: file name -> {
  "errors": parse errors other than the missing doctype,
  "text": the body text (script and style left out) without white space,
  "links": per a element with an href, [href, its text without white space,
            its title ("" when none)],
  "titled": per element with a title attribute (no a with an href),
            [tag, title, its text without white space],
  "styled": per element with a style attribute, [colour, font weight,
            text decoration, its text without white space], the values as
            tinycss2 reads the declarations ("" when absent)}
Exits 77 when html5lib or tinycss2 is not installed.
"""
import json
import os
import sys

try:
    import html5lib
    import tinycss2
except ImportError:
    sys.exit(77)

NS = "{http://www.w3.org/1999/xhtml}"


def squeeze(text):
    return "".join(text.split())


def text_of(element):
    parts = []

    def walk(node):
        if node.tag in (NS + "script", NS + "style"):
            return
        if node.text:
            parts.append(node.text)
        for child in node:
            walk(child)
            if child.tail:
                parts.append(child.tail)

    walk(element)
    return "".join(parts)


def declarations(style):
    out = {}
    for d in tinycss2.parse_declaration_list(style, skip_whitespace=True, skip_comments=True):
        if d.type == "declaration":
            out[d.lower_name] = tinycss2.serialize(d.value).strip().lower()
    return out


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(strict=False)
    root = parser.parse(data)
    errors = [e[1] for e in parser.errors if e[1] != "expected-doctype-but-got-start-tag"
              and e[1] != "expected-doctype-but-got-chars"]
    body = root.find(".//" + NS + "body")
    if body is None:
        body = root
    links, titled, styled = [], [], []
    for node in body.iter():
        tag = node.tag.replace(NS, "") if isinstance(node.tag, str) else ""
        if tag == "a" and node.get("href") is not None:
            links.append([node.get("href"), squeeze(text_of(node)), node.get("title") or ""])
        elif node.get("title") is not None:
            titled.append([tag, node.get("title"), squeeze(text_of(node))])
        if node.get("style"):
            d = declarations(node.get("style"))
            styled.append([d.get("color", ""), d.get("font-weight", ""),
                           d.get("text-decoration", ""), squeeze(text_of(node))])
    return {"errors": errors, "text": squeeze(text_of(body)), "links": links,
            "titled": titled, "styled": styled}


def main():
    folder = sys.argv[1]
    out = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html"):
            out[name] = read(os.path.join(folder, name))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
