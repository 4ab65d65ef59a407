"""Reads what an export wrote with real readers and prints what it found as
JSON: check_export.py FORMAT PATH, where PATH is the output folder (eml,
htm, mht), or the .mbox or .ics file (or a file holding what the task wrote
to standard output).

eml/mht: each file parsed by Python's email (policy.default) with its
defects, whether it holds CR LF and how many line ends are a lone LF; mht
files must be multipart/related with a part for every cid:.
mbox: mailbox.mbox's messages, each parsed the same way, with the "From "
lines of their bodies. htm: html5lib's errors other than the doctype's, the
character set it reads the page in (its own fallback, windows-1252, when
the page declares none), and
every img src that names no existing file (the src read as the relative URL
it is, so "%40" names "@"). ics: python-icalendar's
calendars, their time zones and components, and the lines that do not end
CR LF or pass 75 octets.

chromium-htm, chromium-mht FOLDER: headless Chromium loads each .htm or .mht
file of the folder as a page of its own (one browser, one page after the
other); per file the text the browser shows (the body's text without white
space, scripts and styles left out), the text the page holds as html5lib
reads it (for an .mht, its HTML part, or its plain text without one) the
same way, the scripts' uncaught errors, and each image of the page with its
natural width as loaded (0: not shown). Exit code 77: Chromium is not
installed.
"""
import email
import email.policy
import json
import mailbox
import os
import re
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devtools_browser import Browser  # noqa: E402

MISSING = 77
HIDDEN = {"script", "style", "noscript", "template"}


def message_facts(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    texts = []
    leaves = []
    cids = set()
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        if not part.is_multipart():
            leaves.append(part.get_content_type())
        cid = part.get("Content-ID")
        if cid:
            cids.add(cid.strip().strip("<>"))
        if part.get_content_maintype() == "text":
            try:
                texts.append(part.get_content())
            except Exception as e:  # an undecodable text is a finding
                defects.append("undecodable text: %s" % e)
    missing = []
    for text in texts:
        for m in re.finditer(r'cid:([^"\'>)]+)', text):
            if m.group(1) not in cids:
                missing.append(text[max(0, m.start() - 60):m.end() + 60])
    # Defects that only decoding the leaves finds (bad base64), apart: a
    # browser refuses a web archive holding such a part.
    decoding = []
    for part in msg.walk():
        if not part.is_multipart():
            part.get_payload(decode=True)
            decoding += [type(d).__name__ for d in part.defects]
    return {
        "subject": str(msg.get("Subject", "")),
        "type": msg.get_content_type(),
        "defects": sorted(set(defects)),
        "decode_defects": sorted(set(decoding) - set(defects)),
        "texts": texts,
        "leaves": leaves,
        "missing_cids": missing,
    }


def check_files(folder, extension):
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(extension) or name.startswith("."):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        facts = message_facts(raw)
        facts["crlf"] = b"\r\n" in raw
        facts["bare_lf"] = raw.count(b"\n") - raw.count(b"\r\n")
        facts["bare_cr"] = raw.count(b"\r") - raw.count(b"\r\n")
        facts["texts"] = [t[:20000] for t in facts["texts"]]
        found[name] = facts
    return {"documents": found, "leftovers": [n for n in os.listdir(folder) if n.endswith(".part")]}


def check_mbox(path):
    box = mailbox.mbox(path, create=False)
    messages = []
    for key in box.keys():
        raw = box.get_bytes(key)
        facts = message_facts(raw)
        facts["crlf"] = b"\r\n" in raw
        messages.append(facts)
    return {"messages": messages}


def check_htm(folder):
    import html5lib

    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".htm") or name.startswith("."):
            continue
        path = os.path.join(folder, name)
        parser = html5lib.HTMLParser(strict=False)
        with open(path, "rb") as f:
            raw = f.read()
        tree = parser.parse(raw)
        errors = [e[1] for e in parser.errors if "doctype" not in e[1]]
        missing = []
        for img in tree.iter("{http://www.w3.org/1999/xhtml}img"):
            src = img.get("src", "")
            if src.startswith("data:") or src.startswith("http"):
                continue
            if not os.path.exists(os.path.join(folder, urllib.parse.unquote(src))):
                missing.append(src)
        found[name] = {"errors": errors, "missing_images": missing, "crlf": b"\r\n" in raw,
                       "charset": parser.documentEncoding,
                       "text": raw.decode("utf-8", "replace")[:20000]}
    return {"documents": found}


def check_ics(path):
    import icalendar

    with open(path, "rb") as f:
        raw = f.read()
    lines = raw.split(b"\r\n")
    bare_lf = raw.count(b"\n") - raw.count(b"\r\n")
    long_lines = [l[:40].decode("utf-8", "replace") for l in lines if len(l) > 75]
    calendars = icalendar.Calendar.from_ical(raw, multiple=True)
    zones = []
    components = []
    for cal in calendars:
        for c in cal.subcomponents:
            if c.name == "VTIMEZONE":
                zones.append(str(c.get("TZID")))
            else:
                components.append({"name": c.name, "summary": str(c.get("SUMMARY", ""))})
    return {
        "calendars": len(calendars),
        "zones": zones,
        "components": components,
        "bare_lf": bare_lf,
        "ends_crlf": raw.endswith(b"\r\n"),
        "long_lines": long_lines,
    }


def shown_text(markup):
    """The body's text of an HTML document without white space, the text
    of scripts and styles left out."""
    import html5lib

    tree = html5lib.parse(markup, namespaceHTMLElements=False)
    body = tree.find("body")
    parts = []

    def walk(element):
        if element.tag in HIDDEN:
            return
        if element.text:
            parts.append(element.text)
        for child in element:
            walk(child)
            if child.tail:
                parts.append(child.tail)

    if body is not None:
        walk(body)
    return "".join(ch for ch in "".join(parts) if not ch.isspace())


def page_markup(path, fmt):
    """The HTML a file holds: the .htm itself, or an .mht's root HTML part."""
    with open(path, "rb") as f:
        raw = f.read()
    if fmt == "htm":
        return raw
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_type() == "text/html":
            return part.get_content()
    # A message of plain text only: the browser shows the text as it is.
    import html

    for part in msg.walk():
        if part.get_content_type() == "text/plain":
            return "<pre>" + html.escape(part.get_content()) + "</pre>"
    return ""


def check_chromium(folder, fmt):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        sys.exit(MISSING)
    names = sorted(n for n in os.listdir(folder) if n.endswith("." + fmt) and not n.startswith("."))
    found = {}
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for name in names:
                path = os.path.join(folder, name)
                dom, errors, images = chromium.load(path)
                found[name] = {"shown": shown_text(dom), "held": shown_text(page_markup(path, fmt)),
                               "script_errors": errors,
                               "unshown_images": [src for src, width in images if width <= 0],
                               "images": len(images)}
        finally:
            chromium.close()
    return {"documents": found}


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    if fmt == "eml":
        out = check_files(path, ".eml")
    elif fmt == "mht":
        out = check_files(path, ".mht")
    elif fmt == "mbox":
        out = check_mbox(path)
    elif fmt == "htm":
        out = check_htm(path)
    elif fmt == "ics":
        out = check_ics(path)
    elif fmt in ("chromium-htm", "chromium-mht"):
        out = check_chromium(path, fmt[len("chromium-"):])
    else:
        raise SystemExit("unknown format " + fmt)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
