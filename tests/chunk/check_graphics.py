"""Readers of the graphic tests of the chunk.

images CORPUS OUTDIR [FILE...]: every image part of the mail corpus
(CORPUS/mail, as Python's email decodes it) written into OUTDIR, then the
files named; prints a JSON list of [path, whether Pillow reads it as a
picture] (null without Pillow): some parts of the corpus are named images
but hold other bytes.

pages PAGE...: html5lib's reading of each page: its img elements with their
attributes, its map areas, abbr titles and link targets; with Chromium on
the machine, the natural width of each image as the browser drew it.
Prints JSON by page name. Exit 77 when html5lib is missing."""
import email
import email.policy
import glob
import json
import os
import shutil
import sys
import tempfile

MISSING = 77
EXTENSIONS = {"image/png": ".png", "image/jpeg": ".jpg", "image/gif": ".gif"}


def images(corpus, outdir):
    out = []
    for path in sorted(glob.glob(os.path.join(corpus, "mail", "**", "*.eml"), recursive=True)):
        try:
            with open(path, "rb") as f:
                msg = email.message_from_binary_file(f, policy=email.policy.default)
            parts = list(msg.walk())
        except Exception:  # a malformed message of the corpus
            continue
        for part in parts:
            ext = EXTENSIONS.get(part.get_content_type())
            if ext is None:
                continue
            try:
                data = part.get_payload(decode=True)
            except Exception:
                data = None
            if not data:
                continue
            name = os.path.join(outdir, "picture%02d%s" % (len(out), ext))
            with open(name, "wb") as f:
                f.write(data)
            out.append([name, readable(name)])
    return out


def readable(path):
    try:
        from PIL import Image
    except ImportError:
        return None
    try:
        with Image.open(path) as im:
            im.load()
        return True
    except Exception:
        return False


def pages(paths):
    try:
        import html5lib
    except ImportError:
        sys.exit(MISSING)
    found = {}
    for path in paths:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        parser = html5lib.HTMLParser(namespaceHTMLElements=False)
        doc = parser.parse(text)
        found[os.path.basename(path)] = {
            "imgs": [dict(e.attrib) for e in doc.iter("img")],
            "areas": [dict(e.attrib) for e in doc.iter("area")],
            "maps": [dict(e.attrib) for e in doc.iter("map")],
            "abbrs": [dict(e.attrib, text="".join(e.itertext())) for e in doc.iter("abbr")],
            "links": [dict(e.attrib, text="".join(e.itertext())) for e in doc.iter("a")],
            "natural": None,
        }
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is not None:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
        from devtools_browser import Browser

        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
            chromium = Browser(browser, profile)
            try:
                for path in paths:
                    _, _, drawn = chromium.load(path)
                    found[os.path.basename(path)]["natural"] = drawn
            finally:
                chromium.close()
    return found


def main():
    if sys.argv[1] == "images":
        found = images(sys.argv[2], sys.argv[3])
        found += [[path, readable(path)] for path in sys.argv[4:]]
        print(json.dumps(found))
    elif sys.argv[1] == "pages":
        print(json.dumps(pages(sys.argv[2:])))
    else:
        raise SystemExit("unknown check " + sys.argv[1])


if __name__ == "__main__":
    main()
