"""Reads the pages an export wrote of hostile mail and prints as JSON, per
.htm or .mht file of the folder: what html5lib finds in the page's HTML (for
an .mht its HTML part) that could run script or leave the page (script
elements, on* attributes, attributes naming a script URL, iframe, object,
embed, base, form, svg, math, meta refresh), its tables, pictures and
links, and, when headless Chromium is installed, what the browser saw once
the page loaded: the page-side marker the payloads set
(document.documentElement's data-pwned attribute, null when none ran), the
URL it ended on and its pictures' natural widths.

check_safe_pages.py htm|mht FOLDER. Exit code 77 when Chromium is absent
(the html5lib findings are then printed without the browser's).
"""
import email
import email.policy
import json
import os
import shutil
import sys
import tempfile

import html5lib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devtools_browser import Browser  # noqa: E402

BANNED = {"script", "iframe", "frame", "object", "embed", "applet", "base", "form", "svg", "math"}
SCRIPT_SCHEMES = ("javascript:", "vbscript:", "livescript:", "data:text")
MARKER = ("JSON.stringify([document.documentElement.getAttribute('data-pwned'), location.href, "
          "Array.from(document.images).map(i => [i.getAttribute('src') || '', i.naturalWidth])])")


def page_markup(path, fmt):
    with open(path, "rb") as f:
        raw = f.read()
    if fmt == "htm":
        return raw
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_type() == "text/html":
            return part.get_content()
    return ""


def normalized(value):
    return "".join(ch for ch in value if ord(ch) > 0x20 and ch != "\x7f").lower()


def findings(markup):
    tree = html5lib.parse(markup, namespaceHTMLElements=False)
    found = {"banned": [], "handlers": [], "script_urls": [], "refresh": 0, "tables": 0,
             "images": [], "links": [], "text": ""}
    for el in tree.iter():
        tag = el.tag if isinstance(el.tag, str) else ""
        local = tag.split("}")[-1].lower()
        if local in BANNED:
            found["banned"].append(local)
        if local == "meta" and (el.get("http-equiv") or "").lower() == "refresh":
            found["refresh"] += 1
        if local == "table":
            found["tables"] += 1
        if local == "img":
            found["images"].append(el.get("src", ""))
        if local == "a" and el.get("href") is not None:
            found["links"].append(el.get("href"))
        for name, value in el.attrib.items():
            name = name if isinstance(name, str) else name[1]
            if name.lower().startswith("on"):
                found["handlers"].append(local + "." + name)
            if normalized(value).startswith(SCRIPT_SCHEMES):
                found["script_urls"].append(local + "." + name)
            if name.lower() == "style" and "expression(" in normalized(value):
                found["script_urls"].append(local + ".style")
    body = tree.find("body")
    if body is not None:
        found["text"] = " ".join("".join(body.itertext()).split())
    return found


def main():
    fmt, folder = sys.argv[1], sys.argv[2]
    names = sorted(n for n in os.listdir(folder) if n.endswith("." + fmt) and not n.startswith("."))
    out = {n: findings(page_markup(os.path.join(folder, n), fmt)) for n in names}
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        json.dump({"documents": out}, sys.stdout)
        sys.exit(77)
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for n in names:
                value, errors = chromium.visit(os.path.join(folder, n), MARKER)
                try:
                    pwned, href, images = json.loads(value)
                except (TypeError, ValueError):
                    pwned, href, images = "unreadable: %s" % value, "", []
                out[n]["pwned"] = pwned
                out[n]["ended_on"] = href
                out[n]["shown_images"] = images
        finally:
            chromium.close()
    json.dump({"documents": out}, sys.stdout)


if __name__ == "__main__":
    main()
