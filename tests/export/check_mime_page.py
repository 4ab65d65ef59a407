#!/usr/bin/env python3
"""Reads HTML pages exported from MIME messages for the HTML writer tests.

Arguments: pairs of MESSAGE PAGE. For each pair prints one JSON line:
"errors" (html5lib's parse errors of the page but the doctype's), "page"
(the page's body text without white space) and "expected" (the body text,
without white space, of the message's first text/html part (a forwarded
message is not walked into) as Python's
email package decodes it and html5lib reads it, else of its first
text/plain part; "" when it has neither) and "pictures" (what is wrong with
the page's pictures: a local src or background that names no file under the
page's folder, or climbs out of it, and a cid: reference of the message's
HTML part to an image part whose decoded bytes no file the page names, nor
a base64 data: URL of it, holds; RFC 2392 percent-decoding). Exit code 77: html5lib missing.
"""
import base64
import email
import email.policy
import json
import os
import sys
import urllib.parse

try:
    import html5lib
except ImportError:
    sys.exit(77)

DOCTYPE = {"expected-doctype-but-got-start-tag", "expected-doctype-but-got-chars",
           "expected-doctype-but-got-eof", "unknown-doctype"}


def squeeze(text):
    return "".join(ch for ch in text if not ch.isspace() and ch != "\0")


def body_text(markup):
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                 namespaceHTMLElements=False)
    doc = parser.parse(markup)
    body = doc.find("body")
    errors = [e[1] for e in parser.errors if e[1] not in DOCTYPE]
    return errors, squeeze("".join(body.itertext())) if body is not None else ""


def leaves(part):
    """The message's own parts: a forwarded message (message/*) is one part,
    not walked into."""
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        for sub in part.iter_parts():
            yield from leaves(sub)
    else:
        yield part


def expected_text(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for wanted in ("text/html", "text/plain"):
        for part in leaves(msg):
            if part.get_content_type() != wanted or part.is_multipart():
                continue
            if part.get_content_disposition() == "attachment":
                continue
            try:
                text = part.get_content()
            except Exception:
                payload = part.get_payload(decode=True) or b""
                text = payload.decode("utf-8", errors="replace")
            if wanted == "text/html":
                return body_text(text)[1]
            return squeeze(text)
    return ""


def references(markup):
    """Every src and background attribute value of the markup, in order."""
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                 namespaceHTMLElements=False)
    refs = []
    for el in parser.parse(markup).iter():
        for name in ("src", "background"):
            if el.get(name) is not None:
                refs.append(el.get(name))
    return refs


def html_part(msg):
    for part in leaves(msg):
        if part.get_content_type() == "text/html" and part.get_content_disposition() != "attachment":
            try:
                return part.get_content()
            except Exception:
                return (part.get_payload(decode=True) or b"").decode("utf-8", errors="replace")
    return ""


def picture_errors(message, page, markup):
    with open(message, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    parts = {}
    for part in msg.walk():
        cid = part.get("Content-ID")
        if cid and part.get_content_maintype() == "image":
            parts[str(cid).strip().strip("<>")] = part.get_payload(decode=True) or b""
    folder = os.path.dirname(os.path.abspath(page))
    errors = []
    held = []
    for ref in references(markup):
        scheme = ref.split(":", 1)[0].lower()
        if scheme == "data" and ";base64," in ref:
            held.append(base64.b64decode(ref.split(";base64,", 1)[1]))
            continue
        if scheme in ("http", "https", "data", "cid", "mailto"):
            continue
        name = urllib.parse.unquote(ref)
        path = os.path.normpath(os.path.join(folder, name))
        if os.path.commonpath([folder, path]) != folder or not os.path.isfile(path):
            errors.append("names no file of the folder: " + ref)
            continue
        with open(path, "rb") as f:
            held.append(f.read())
    for ref in references(html_part(msg)):
        if not ref.lower().startswith("cid:"):
            continue
        cid = urllib.parse.unquote(ref[4:])
        if cid in parts and parts[cid] not in held:
            errors.append("no file holds the part of " + ref)
    return errors


def main():
    args = sys.argv[1:]
    for message, page in zip(args[0::2], args[1::2]):
        with open(page, "rb") as f:
            markup = f.read().decode("utf-8", errors="replace")
        errors, text = body_text(markup)
        print(json.dumps({"errors": errors, "page": text, "expected": expected_text(message),
                          "pictures": picture_errors(message, page, markup)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
