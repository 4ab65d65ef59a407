"""Reads an archive export page with html5lib (an HTML file, or the HTML
part of a web or mail archive read by Python's email) and prints one JSON
object: "text" (the page's text, blanks collapsed), "names" (a name= anchors), "ids",
"areas" (map area hrefs), "links" (a hrefs), "images" (img srcs),
"comments", "parts" (content ids of the other parts) and "defects" (the
message's and its parts').

Usage: check_archive.py html|mime FILE
"""
import email
import email.policy
import json
import sys

import html5lib


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    out = {"text": "", "names": [], "ids": [], "areas": [], "links": [], "images": [],
           "comments": [], "parts": [], "defects": []}
    html = data
    if kind == "mime":
        msg = email.message_from_bytes(data, policy=email.policy.default)
        out["defects"] = [str(d) for d in msg.defects]
        html = None
        for part in msg.walk():
            out["defects"] += [str(d) for d in part.defects]
            if part.is_multipart():
                continue
            if part.get_content_type() == "text/html" and html is None:
                html = part.get_content().encode("utf-8")
            elif part["Content-ID"]:
                out["parts"].append(part["Content-ID"].strip("<>"))
        if html is None:
            html = b""
    doc = html5lib.parse(html, treebuilder="etree", namespaceHTMLElements=False)
    import xml.etree.ElementTree as ET
    for el in doc.iter():
        if el.tag is ET.Comment:
            out["comments"].append(el.text or "")
            continue
        if el.tag == "a":
            if el.get("name"):
                out["names"].append(el.get("name"))
            if el.get("href"):
                out["links"].append(el.get("href"))
        if el.tag == "area":
            out["areas"].append(el.get("href"))
        if el.tag == "img" and el.get("src") is not None:
            out["images"].append(el.get("src"))
        if el.get("id"):
            out["ids"].append(el.get("id"))
    text = "".join(t for el in doc.iter() if el.tag is not ET.Comment
                   for t in (el.text or "", el.tail or ""))
    # Line breaks of the HTML source are blanks to a reader.
    out["text"] = " ".join(text.split())
    print(json.dumps(out))


main()
