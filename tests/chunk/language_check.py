#!/usr/bin/env python3
"""Reads the pages of the chunk language-tag tests with html5lib (the
scope-walk test reads the text of its pages with it too).

Usage: language_check.py DIR
Reads every DIR/*.html and prints one JSON object: file name -> the text
nodes of the page in document order, each as [its text, the lang attribute
in force there: that of the nearest enclosing element that has one, ""
when none has]; script and style left out.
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


def texts(node, lang, out):
    if node.tag in (NS + "script", NS + "style"):
        return
    lang = node.get("lang", lang)
    if node.text:
        out.append([node.text, lang])
    for child in node:
        texts(child, lang, out)
        if child.tail:
            out.append([child.tail, lang])


def read(path):
    with open(path, "rb") as f:
        root = html5lib.parse(f.read())
    out = []
    texts(root, "", out)
    return out


def main():
    folder = sys.argv[1]
    out = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html"):
            out[name] = read(os.path.join(folder, name))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
