"""Readers of the HTML import's picture tests.

  mail EML          the text/html parts of a message (decoded by the email
                    package, with their imgs as html5lib reads them) and
                    its image parts with their Content-ID and
                    decoded bytes (base64), as JSON
  pictures FILE...  each file opened by Pillow: [width, height] or null
  page HTML         the page read by html5lib: the maps (name, areas with
                    shape, coords, href), the img srcs and usemaps, and for
                    every cell holding an img the cell's text
Exit 77 when a reader is missing.
"""
import base64
import json
import sys

try:
    import email
    import email.policy
    import html5lib
    from PIL import Image
except ImportError:
    sys.exit(77)


def mail(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    html, parts = [], []
    for part in msg.walk():
        if part.is_multipart():
            continue
        ctype = part.get_content_type()
        if ctype == "text/html":
            payload = part.get_payload(decode=True) or b""
            charset = part.get_content_charset() or "utf-8"
            try:
                text = payload.decode(charset, "replace")
            except LookupError:
                text = payload.decode("utf-8", "replace")
            doc = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
            imgs = [{"src": i.get("src"), "width": i.get("width"), "height": i.get("height")}
                    for i in doc.iter("img")]
            html.append({"text": text, "imgs": imgs})
        elif ctype.startswith("image/"):
            cid = part.get("Content-ID")
            cid = str(cid).strip().strip("<>") if cid else None
            data = part.get_payload(decode=True) or b""
            parts.append({"cid": cid, "type": ctype,
                          "b64": base64.b64encode(data).decode("ascii")})
    print(json.dumps({"html": html, "parts": parts}))


def pictures(paths):
    out = []
    for p in paths:
        try:
            with Image.open(p) as im:
                im.load()
                out.append([im.width, im.height])
        except Exception:
            out.append(None)
    print(json.dumps(out))


def text_of(node):
    return "".join(node.itertext())


def page(path):
    with open(path, "rb") as f:
        doc = html5lib.parse(f, treebuilder="etree", namespaceHTMLElements=False)
    maps = []
    for m in doc.iter("map"):
        areas = [{"shape": a.get("shape"), "coords": a.get("coords"), "href": a.get("href")}
                 for a in m.iter("area")]
        maps.append({"name": m.get("name"), "areas": areas})
    imgs = [{"src": i.get("src"), "usemap": i.get("usemap"), "width": i.get("width"),
             "height": i.get("height"), "class": i.get("class")} for i in doc.iter("img")]
    cells = []
    for td in doc.iter("td"):
        if any(True for _ in td.iter("img")):
            cells.append(text_of(td))
    print(json.dumps({"maps": maps, "imgs": imgs, "cells": cells}))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "mail":
        mail(sys.argv[2])
    elif cmd == "pictures":
        pictures(sys.argv[2:])
    elif cmd == "page":
        page(sys.argv[2])
    else:
        sys.exit(2)
