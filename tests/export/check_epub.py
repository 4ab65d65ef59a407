"""Reads EPUB books as readers do and prints one JSON object per book.

check_epub.py [--browser] BOOK...

For each book: zipfile's view (the entries in order, whether "mimetype" is
first and stored, testzip), xmllint on content.opf, toc.ncx and every page,
the package's metadata, manifest and spine and the NCX's uid and label,
every src and href of each page resolved in the book (those naming no entry
are listed), Pillow on every picture, epubcheck's errors (null when
epubcheck is not installed; every book in the one Java process this Python
keeps, epubcheck_process.py) and, with --browser, headless Chromium's natural
width of each image of each page unzipped. Exit 77 when a reader is missing.
"""
import base64
import json
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

try:
    from PIL import Image
except ImportError:
    sys.exit(77)

import epubcheck_process  # noqa: E402 - beside this script

OPF = "{http://www.idpf.org/2007/opf}"
DC = "{http://purl.org/dc/elements/1.1/}"
NCX = "{http://www.daisy.org/z3986/2005/ncx/}"
XHTML = "{http://www.w3.org/1999/xhtml}"


def lint(data, folder, name):
    path = os.path.join(folder, name.replace("/", "_"))
    with open(path, "wb") as f:
        f.write(data)
    run = subprocess.run(["xmllint", "--noout", "--nonet", path], capture_output=True, text=True)
    return run.stderr[:600] if run.returncode else ""


def epubcheck(paths):
    """epubcheck's error lines of each book (None each without epubcheck),
    every book checked in the one Java process this Python keeps."""
    return epubcheck_process.check(paths)


def references(root):
    refs = []
    for e in root.iter():
        for attr in ("src", "href"):
            if attr in e.attrib:
                refs.append(e.attrib[attr])
        for m in re.finditer(r"url\(\s*['\"]?([^'\")]*)", e.attrib.get("style", "")):
            refs.append(m.group(1))
    return refs


def outside(ref):
    return ref == "" or ref.startswith("#") or re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", ref)


def read_book(path, folder):
    out = {"path": path}
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        out["entries"] = names
        out["first"] = names[0] if names else None
        out["stored"] = bool(infos) and infos[0].compress_type == zipfile.ZIP_STORED
        out["mimetype"] = z.read("mimetype").decode("latin-1") if "mimetype" in names else None
        out["testzip"] = z.testzip()
        opf = z.read("content.opf")
        ncx = z.read("toc.ncx")
        out["opf"] = opf.decode("utf-8")
        out["ncx"] = ncx.decode("utf-8")
        out["xml"] = {"content.opf": lint(opf, folder, "content.opf"),
                      "toc.ncx": lint(ncx, folder, "toc.ncx")}
        package = ET.fromstring(opf)
        meta = package.find(OPF + "metadata")
        def texts(tag):
            return [e.text or "" for e in meta.findall(DC + tag)]
        out["meta"] = {t: texts(t) for t in ("title", "creator", "description", "language",
                                              "contributor", "identifier", "publisher")}
        manifest = {i.get("href"): i.get("media-type") for i in package.iter(OPF + "item")}
        out["manifest"] = manifest
        head = ET.fromstring(ncx)
        out["uid"] = [m.get("content") for m in head.iter(NCX + "meta") if m.get("name") == "dtb:uid"]
        out["label"] = [t.text or "" for t in head.iter(NCX + "text")][-1]
        out["unlisted"] = [n for n in names
                           if n not in ("mimetype", "META-INF/container.xml", "content.opf")
                           and n not in manifest]
        out["unstored"] = [h for h in manifest if h not in names]
        out["missing"], out["pictures"], out["pages"] = [], {}, {}
        for href, kind in manifest.items():
            if href not in names:
                continue
            data = z.read(href)
            if kind == "application/xhtml+xml":
                out["xml"][href] = lint(data, folder, href)
                try:
                    root = ET.fromstring(data)
                except ET.ParseError as e:
                    out["pages"][href] = {"error": str(e)}
                    continue
                out["pages"][href] = {"root": root.tag,
                                      "title": [t.text or "" for t in root.iter(XHTML + "title")],
                                      # each element of the body that has
                                      # attributes: its name and them
                                      "attributes": [[e.tag.replace(XHTML, ""), e.attrib]
                                                     for b in root.iter(XHTML + "body")
                                                     for e in b.iter() if e.attrib]}
                for ref in references(root):
                    if outside(ref):
                        continue
                    target = posixpath.normpath(posixpath.join(posixpath.dirname(href),
                                                               ref.split("#")[0]))
                    if target not in names:
                        out["missing"].append([href, ref])
            elif kind.startswith("image/"):
                try:
                    with Image.open(z.open(href)) as im:
                        im.load()
                        out["pictures"][href] = {"format": im.format, "size": list(im.size),
                                                 "type": kind,
                                                 "base64": base64.b64encode(data).decode()}
                except Exception as e:  # noqa: BLE001 - any reader failure is the finding
                    out["pictures"][href] = {"error": str(e), "type": kind}
    return out


def natural_widths(books, folder):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from devtools_browser import Browser
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for n, book in enumerate(books):
                into = os.path.join(folder, "unzipped%d" % n)
                with zipfile.ZipFile(book["path"]) as z:
                    z.extractall(into)
                book["natural"] = {}
                for href, kind in book["manifest"].items():
                    if kind == "application/xhtml+xml" and href != "titlepage.xhtml":
                        _, _, drawn = chromium.load(os.path.join(into, href))
                        book["natural"][href] = drawn
        finally:
            chromium.close()


def main():
    args = sys.argv[1:]
    browser = bool(args) and args[0] == "--browser"
    if browser:
        args = args[1:]
    if shutil.which("xmllint") is None:
        sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        books = []
        for n, path in enumerate(args):
            sub = os.path.join(folder, str(n))
            os.makedirs(sub)
            books.append(read_book(path, sub))
        for book, errors in zip(books, epubcheck(args)):
            book["epubcheck"] = errors
        if browser:
            natural_widths(books, folder)
    for book in books:
        print(json.dumps(book))


if __name__ == "__main__":
    main()
