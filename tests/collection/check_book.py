"""Reads EPUB 3 books of a collection as readers do; prints one JSON object
per book, in the order given.

check_book.py [--no-epubcheck] [--browser] BOOK...

For each book: zipfile's entries in order, whether "mimetype" is first,
stored and holds "application/epub+zip"; xmllint --noout on every XML and
XHTML entry (its message when it fails); the package document's metadata
texts, manifest (href, id, media type, properties) and spine; the entries
the manifest lists that the archive lacks and the entries the archive
holds that the manifest does not list; every src, href and url() of each
XHTML entry resolved in the book (those naming no entry are listed); the
NCX's uid; each XHTML entry's text, its white space runs made one space
("texts"); each XHTML entry's pictures (the entries its img elements
name) as Pillow reads them: [entry, width], width null when the entry is
missing or Pillow cannot read it ("pictures"); the package document's size
in bytes ("opf_size"); and
epubcheck's error lines (null when epubcheck or java is
missing or not asked for; every book checked in the one Java process
this Python keeps, which a check server keeps for every check). With
--browser, "natural": each XHTML page of the manifest loaded in headless
Chromium (one browser for all books), mapped to its images' [src, natural
width] (null when Chromium is missing).
"""
import json
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

OPF = "{http://www.idpf.org/2007/opf}"
NCX = "{http://www.daisy.org/z3986/2005/ncx/}"
FIXED = {"mimetype", "META-INF/container.xml", "EPUB/content.opf"}
# The readers the item books' checker already has: xmllint of an entry,
# epubcheck over the books in one Java process, a page's references.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "export"))
from check_epub import XHTML, Image, epubcheck, lint, outside, references  # noqa: E402


def read_book(path, folder):
    out = {"path": path}
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        out["entries"] = names
        out["mimetype_first"] = bool(infos) and infos[0].filename == "mimetype" and \
            infos[0].compress_type == zipfile.ZIP_STORED and z.read("mimetype") == b"application/epub+zip"
        out["testzip"] = z.testzip()
        out["xml_errors"] = {}
        for n in names:
            if n.endswith((".xml", ".xhtml", ".opf", ".ncx")):
                message = lint(z.read(n), folder, n)
                if message:
                    out["xml_errors"][n] = message
        out["opf_size"] = len(z.read("EPUB/content.opf"))
        opf = ET.fromstring(z.read("EPUB/content.opf"))
        meta = opf.find(OPF + "metadata")
        out["metadata"] = [[e.tag.split("}")[-1], e.text or "", e.attrib] for e in meta]
        manifest = []
        for item in opf.find(OPF + "manifest"):
            manifest.append({"href": item.get("href"), "id": item.get("id"),
                             "type": item.get("media-type"),
                             "properties": item.get("properties", "")})
        out["manifest"] = manifest
        by_id = {m["id"]: m for m in manifest}
        spine = opf.find(OPF + "spine")
        out["spine"] = [by_id.get(i.get("idref"), {}).get("href") for i in spine]
        out["linear_no"] = [by_id.get(i.get("idref"), {}).get("href") for i in spine
                            if i.get("linear") == "no"]
        listed = {"EPUB/" + urllib.parse.unquote(m["href"]) for m in manifest}
        out["listed_missing"] = sorted(listed - set(names))
        out["unlisted"] = sorted(set(names) - listed - FIXED)
        broken = []
        for n in names:
            if not n.endswith(".xhtml") or n in out["xml_errors"]:
                continue
            page = ET.fromstring(z.read(n))
            for ref in references(page):
                if outside(ref):
                    continue
                target = posixpath.normpath(posixpath.join(posixpath.dirname(n),
                                                           urllib.parse.unquote(ref.split("#")[0])))
                if target not in names:
                    broken.append(n + " -> " + ref)
        out["broken"] = broken
        out["texts"] = {}
        out["pictures"] = {}
        for n in names:
            if n.endswith(".xhtml") and n not in out["xml_errors"]:
                page = ET.fromstring(z.read(n))
                out["texts"][n] = " ".join("".join(page.itertext()).split())
                out["pictures"][n] = []
                for img in page.iter(XHTML + "img"):
                    target = posixpath.normpath(posixpath.join(
                        posixpath.dirname(n), urllib.parse.unquote(img.get("src", "").split("#")[0])))
                    width = None
                    if target in names:
                        try:
                            with Image.open(z.open(target)) as im:
                                im.load()
                                width = im.size[0]
                        except Exception:  # noqa: BLE001 - an unreadable picture is the finding
                            pass
                    out["pictures"][n].append([target, width])
        out["ncx_uid"] = None
        if "EPUB/toc.ncx" in names and "EPUB/toc.ncx" not in out["xml_errors"]:
            ncx = ET.fromstring(z.read("EPUB/toc.ncx"))
            for m in ncx.iter(NCX + "meta"):
                if m.get("name") == "dtb:uid":
                    out["ncx_uid"] = m.get("content")
    return out


def natural_widths(results, folder):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from devtools_browser import Browser
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for n, book in enumerate(results):
                into = os.path.join(folder, "unzipped%d" % n)
                with zipfile.ZipFile(book["path"]) as z:
                    z.extractall(into)
                book["natural"] = {}
                for m in book["manifest"]:
                    if m["type"] == "application/xhtml+xml":
                        _, _, drawn = chromium.load(os.path.join(into, "EPUB", urllib.parse.unquote(m["href"])))
                        book["natural"][m["href"]] = drawn
        finally:
            chromium.close()


def main():
    if shutil.which("xmllint") is None:
        sys.exit(77)
    books = sys.argv[1:]
    check = True
    browser = False
    while books and books[0] in ("--no-epubcheck", "--browser"):
        check = check and books[0] != "--no-epubcheck"
        browser = browser or books[0] == "--browser"
        books = books[1:]
    with tempfile.TemporaryDirectory() as folder:
        results = [read_book(b, folder) for b in books]
        for r in results:
            r["natural"] = None
        if browser:
            natural_widths(results, folder)
    for r, errors in zip(results, epubcheck(books) if check else [None] * len(books)):
        r["epubcheck"] = errors
    print(json.dumps(results))


if __name__ == "__main__":
    main()
