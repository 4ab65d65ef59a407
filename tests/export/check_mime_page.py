#!/usr/bin/env python3
"""Reads HTML pages exported from MIME messages for the HTML writer tests.

Arguments: pairs of MESSAGE PAGE. For each pair prints one JSON line:
"errors" (html5lib's parse errors of the page but the doctype's), "page"
(the page's body text without white space) and "expected" (the body text,
without white space, of the message's first text/html part (a forwarded
message is not walked into) as Python's
email package decodes it and html5lib reads it, else of its first
text/plain part; "" when it has neither). Exit code 77: html5lib missing.
"""
import email
import email.policy
import json
import sys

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


def main():
    args = sys.argv[1:]
    for message, page in zip(args[0::2], args[1::2]):
        with open(page, "rb") as f:
            errors, text = body_text(f.read().decode("utf-8", errors="replace"))
        print(json.dumps({"errors": errors, "page": text, "expected": expected_text(message)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
