#!/usr/bin/env python3
"""Reads messages the MIME writer wrote in memory for one part number.

Arguments: pairs of ORIGINAL WRITTEN. For each pair prints one JSON line:
"defects" (the names of the defects Python's email package finds in the
written message), "leaves" (the content types of its leaf parts, in order),
"page" (the body text, without white space, of its first text/html part as
html5lib reads it) and "expected" (the original's text as
check_mime_page.py reads it: its first text/html part, else its first
text/plain part). Exit code 77: html5lib missing.
"""
import email
import email.policy
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_mime_page import body_text, expected_text, leaves  # noqa: E402  (exits 77 without html5lib)


def read(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    defects = [type(d).__name__ for part in msg.walk() for d in part.defects]
    types = [part.get_content_type() for part in leaves(msg)]
    page = ""
    for part in leaves(msg):
        if part.get_content_type() == "text/html":
            page = body_text(part.get_content())[1]
            break
    return defects, types, page


def main():
    args = sys.argv[1:]
    for original, written in zip(args[0::2], args[1::2]):
        defects, types, page = read(written)
        print(json.dumps({"defects": defects, "leaves": types, "page": page,
                          "expected": expected_text(original)}))


if __name__ == "__main__":
    main()
