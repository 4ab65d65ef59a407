#!/usr/bin/env python3
"""Real readers for the AppendHTML tests.

  zip OUT SPEC     writes the zip archive OUT with Python's zipfile; SPEC
                   (JSON) lists entries [name, file, "stored"|"deflated"]
  texts MANIFEST   MANIFEST (JSON) lists [input, charset, output] pages;
                   prints a JSON list of [input text, output text]: each
                   page's body text as html5lib reads it (script, style and
                   template text left out, white space removed). Exits 77
                   without html5lib.
"""
import json
import os
import sys
import zipfile

MISSING = 77


def make_zip(out, spec_path):
    with open(spec_path) as f:
        entries = json.load(f)
    with zipfile.ZipFile(out, "w") as archive:
        for name, path, method in entries:
            kind = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(name, f.read(), compress_type=kind)
    return 0


def texts(manifest_path):
    try:
        import html5lib  # noqa: F401
    except ImportError:
        sys.exit(MISSING)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "htmlimport"))
    from import_check import body_text, decode, parse

    with open(manifest_path) as f:
        pages = json.load(f)
    result = []
    for source, charset, output in pages:
        with open(source, "rb") as f:
            given = decode(f.read(), charset)
        with open(output, "rb") as f:
            written = f.read().decode("utf-8", errors="replace")
        result.append([body_text(parse(given)), body_text(parse(written))])
    sys.stdout.write(json.dumps(result))
    return 0


def main():
    if sys.argv[1] == "zip":
        return make_zip(sys.argv[2], sys.argv[3])
    if sys.argv[1] == "texts":
        return texts(sys.argv[2])
    return 2


if __name__ == "__main__":
    sys.exit(main())
