"""Reads an archive export page with html5lib (an HTML file, or the HTML
part of a web or mail archive read by Python's email) and prints one JSON
object: "text" (the page's text, blanks collapsed), "names" (a name= anchors), "ids",
"areas" (map area hrefs), "links" (a hrefs), "images" (img srcs),
"comments", "parts" (content ids of the other parts) and "defects" (the
message's and its parts').

Usage: check_archive.py html|mime FILE

check_archive.py files FILE...: the same object for each file (a .mht or
.eml read as "mime", any other as "html"), as one JSON object: file ->
its object.

check_archive.py chromium DIR: headless Chromium (tests/support/
devtools_browser.py) loads every .html and .htm file of DIR and its
folders in turn; prints a JSON object, path below DIR ("/" between
folders) -> "console" (every error its console got but the failed loads
of web pictures), "images" ([src, natural width] of each image that does
not name a web address), "remote_images" (the srcs of http: and https:
pictures, not required to load) and "unresolved" (each a href and area
href without a scheme that names no file, from the page's own folder, or
no a name= or id of its page). Exit code 77 without Chromium.

check_archive.py body-texts QVDB NOTES.json: per document of a database
as "qvdb export-json" gives it, its universal id -> the first text of six
or more characters of its rich-text Body as "qvdb cd decode" reads the
stored records, or that a reader sees in a MIME Body's first part ("" for
a Body of any other kind).
"""
import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

import html5lib


PAGE = """JSON.stringify({
  images: Array.from(document.images).map(i => [i.getAttribute('src') || '', i.naturalWidth, i.src]),
  anchors: Array.from(document.querySelectorAll('a[name], [id]')).map(e => e.getAttribute('name') || e.id),
  hrefs: Array.from(document.querySelectorAll('a[href], area[href]')).map(e => e.getAttribute('href'))
})"""


def chromium(folder):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        sys.exit(77)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from devtools_browser import Browser
    names = sorted(os.path.relpath(os.path.join(d, n), folder).replace(os.sep, "/")
                   for d, _, files in os.walk(folder) for n in files
                   if n.endswith((".html", ".htm")))
    seen = {}
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        b = Browser(browser, profile)
        try:
            for name in names:
                value, errors = b.visit(os.path.join(folder, name), PAGE)
                page = json.loads(value) if not value.startswith("ERR") else {
                    "images": [], "anchors": [], "hrefs": [], "failed": value}
                page["console"] = errors + ([page["failed"]] if "failed" in page else [])
                seen[name] = page
        finally:
            b.close()
    out = {}
    for name, page in seen.items():
        unresolved = []
        for href in page["hrefs"]:
            link = urllib.parse.urlsplit(href)
            if link.scheme or link.netloc:
                continue
            target = name
            if link.path:
                target = os.path.normpath(os.path.join(os.path.dirname(name),
                                                       urllib.parse.unquote(link.path)))
                target = target.replace(os.sep, "/")
            anchors = seen[target]["anchors"] if target in seen else None
            if not os.path.isfile(os.path.join(folder, target)) or (
                    link.fragment and (anchors is None or link.fragment not in anchors)):
                unresolved.append(href)
        # A picture a document names on the web (http: or https:) is kept as
        # the document holds it; like a link to another place it need not
        # load here (there may be no network): it is listed apart, and the
        # console's error for that URL alone is not counted. Every other
        # picture must load.
        remote = [i for i in page["images"]
                  if urllib.parse.urlsplit(i[0].strip()).scheme.lower() in ("http", "https")]
        remote_urls = {i[2] for i in remote}
        console = [e for e in page["console"]
                   if not any(u and e.endswith(" " + u) for u in remote_urls)]
        images = [i[:2] for i in page["images"] if i not in remote]
        out[name] = {"console": console, "images": images, "remote_images": [i[0] for i in remote],
                     "unresolved": unresolved}
    print(json.dumps(out))


def mime_body_text(value):
    """The first text of six or more characters a reader sees in a MIME
    Body's first part (after the stored part's 20-byte header): its HTML
    but for styles, scripts and comments, or its plain text."""
    import xml.etree.ElementTree as ET
    part = email.message_from_bytes(value[20:], policy=email.policy.default)
    if part.get_content_type() == "text/plain":
        texts = part.get_content().splitlines()
    elif part.get_content_type() == "text/html":
        doc = html5lib.parse(part.get_content(), treebuilder="etree", namespaceHTMLElements=False)
        texts = []

        def walk(el):
            if el.tag is ET.Comment or el.tag in ("style", "script", "head"):
                texts.append(el.tail or "")
                return
            texts.append(el.text or "")
            for child in el:
                walk(child)
            texts.append(el.tail or "")
        walk(doc)
    else:
        return ""
    for t in texts:
        if len(t.strip()) >= 6:
            return " ".join(t.split())
    return ""


def body_texts(qvdb, notes_file):
    import base64
    notes = json.load(open(notes_file))["notes"]
    out = {}
    with tempfile.TemporaryDirectory() as work:
        for note in notes:
            if note.get("class") != 1:
                continue
            text = ""
            for item in note["items"]:
                if item["name"] != "Body" or "raw" not in item:
                    continue
                if item["raw"].get("type") == 0x19:
                    text = mime_body_text(base64.b64decode(item["raw"]["base64"]))
                    break
                records = os.path.join(work, "body.cd")
                with open(records, "wb") as f:
                    f.write(base64.b64decode(item["raw"]["base64"]))
                run = subprocess.run([qvdb, "cd", "decode", records], capture_output=True, text=True)
                for found in re.finditer(r'^TEXT [^"\n]*"([^"\\]*)"', run.stdout, re.M):
                    if len(found.group(1).strip()) >= 6:
                        text = " ".join(found.group(1).split())
                        break
                break
            out[note["unid"]] = text
    print(json.dumps(out))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "chromium":
        return chromium(path)
    if kind == "body-texts":
        return body_texts(path, sys.argv[3])
    if kind == "files":
        print(json.dumps({f: read(("mime" if f.lower().endswith((".mht", ".eml")) else "html"), f)
                          for f in sys.argv[2:]}))
        return
    print(json.dumps(read(kind, path)))


def read(kind, path):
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
    return out


main()
