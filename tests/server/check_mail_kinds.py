"""Reads what the task wrote for every kind of mail and prints what it found
as JSON (exit code 77 when a reader is missing):

copies SOURCE_DIR COPY_DIR: each folder holds one .eml per document (the
message qvdb eml writes of its MIME Body); every message is parsed by
Python's email (policy.default). Each source is matched with a copy of the
same tree of leaves (content type and decoded bytes): "unmatched" lists the
sources no copy carries whole, "defects" the copies with a defect their
source lacks (any defect for a copy of a document that was not MIME).

eml DIR: per .eml file its first line, whether that is a header line, the
number of MIME-Version fields at the top, the defects Python finds.

text FILE...: per .htm file (or .mht, its HTML part) the text html5lib reads
of its body, a <br> and the end of a block giving a line end, and the text
headless Chromium shows (document.body.innerText; null without Chromium).
"""
import email
import email.policy
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

MISSING = 77
BLOCKS = {"p", "div", "table", "tr", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "hr"}
HIDDEN = {"script", "style", "noscript", "template", "head"}


def parse(path):
    with open(path, "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.default)


def defects_of(msg):
    found = [type(d).__name__ for d in msg.defects]
    for part in msg.walk():
        found += [type(d).__name__ for d in part.defects]
    return sorted(set(found))


def leaves(msg):
    out = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        out.append((part.get_content_type(), hashlib.sha256(payload).hexdigest()))
    return out


def copies(source_dir, copy_dir):
    sources = {}
    for name in sorted(os.listdir(source_dir)):
        msg = parse(os.path.join(source_dir, name))
        sources[name] = (leaves(msg), defects_of(msg))
    copied = {}
    for name in sorted(os.listdir(copy_dir)):
        msg = parse(os.path.join(copy_dir, name))
        copied[name] = (leaves(msg), defects_of(msg))
    left = dict(copied)
    unmatched = []
    defects = {}
    for name, (tree, source_defects) in sources.items():
        match = next((c for c, (t, _) in left.items() if t == tree), None)
        if match is None:
            unmatched.append(name)
            continue
        new = sorted(set(left.pop(match)[1]) - set(source_defects))
        if new:
            defects[match] = new
    # A copy of a document that was not MIME before: read without defect.
    for name, (_, found) in left.items():
        if found:
            defects[name] = found
    return {"sources": len(sources), "copies": len(copied), "unmatched": unmatched, "defects": defects}


def eml(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".eml"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        first = raw.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        found[name] = {"first_line": first,
                       "header_line": re.match(r"^[!-9;-~]+:", first) is not None,
                       "mime_versions": len(msg.get_all("MIME-Version") or []),
                       "defects": defects_of(msg)}
    return {"documents": found}


def html_of(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not path.endswith(".mht"):
        return raw
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_type() == "text/html":
            return part.get_content()
    return ""


def html5lib_text(markup):
    """The body's text as lines: <br> and the end of a block end a line;
    blanks and line ends of the markup count as one blank."""
    import html5lib

    tree = html5lib.parse(markup, namespaceHTMLElements=False)
    body = tree.find("body")
    out = []

    def text(t):
        if t:
            out.append(re.sub(r"\s+", " ", t))

    def walk(element):
        if element.tag in HIDDEN or not isinstance(element.tag, str):
            return
        if element.tag == "br":
            out.append("\n")
        text(element.text)
        for child in element:
            walk(child)
            text(child.tail)
        if element.tag in BLOCKS:
            out.append("\n")

    if body is not None:
        walk(body)
    lines = [line.strip() for line in "".join(out).split("\n")]
    return "\n".join(lines)


def texts(paths):
    try:
        import html5lib  # noqa: F401
    except ImportError:
        sys.exit(MISSING)
    found = {}
    for path in paths:
        found[os.path.basename(path)] = {"html5lib": html5lib_text(html_of(path)), "chromium": None}
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is not None:
        from devtools_browser import Browser

        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
            chromium = Browser(browser, profile)
            try:
                for path in paths:
                    value, _ = chromium.visit(path, "document.body ? document.body.innerText : ''")
                    found[os.path.basename(path)]["chromium"] = value
            finally:
                chromium.close()
    return {"documents": found}


def main():
    what = sys.argv[1]
    if what == "copies":
        out = copies(sys.argv[2], sys.argv[3])
    elif what == "eml":
        out = eml(sys.argv[2])
    elif what == "text":
        out = texts(sys.argv[2:])
    else:
        raise SystemExit("unknown check " + what)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
