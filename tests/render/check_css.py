#!/usr/bin/env python3
"""Reads style sheets with tinycss2 for the renderer tests.

  css-many DIR   every DIR/*.css parsed as a style sheet; prints a JSON
                 object: file name -> {"errors": [...], "selectors": [...]},
                 the parse errors of the sheet and of each rule's
                 declarations, and each rule's selector text
Exit code 77: tinycss2 is not installed.
"""
import json
import os
import sys

MISSING = 77


def main():
    try:
        import tinycss2
    except ImportError:
        sys.exit(MISSING)
    mode, path = sys.argv[1], sys.argv[2]
    if mode != "css-many":
        sys.exit("unknown mode " + mode)
    result = {}
    for name in sorted(os.listdir(path)):
        if not name.endswith(".css"):
            continue
        with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        errors, selectors = [], []
        for rule in tinycss2.parse_stylesheet(text, skip_comments=True, skip_whitespace=True):
            if rule.type == "error":
                errors.append(rule.message)
                continue
            if rule.type != "qualified-rule":
                errors.append("unexpected " + rule.type)
                continue
            selectors.append(tinycss2.serialize(rule.prelude).strip())
            for decl in tinycss2.parse_declaration_list(rule.content, skip_comments=True,
                                                        skip_whitespace=True):
                if decl.type == "error":
                    errors.append(decl.message)
        result[name] = {"errors": errors, "selectors": selectors}
    print(json.dumps(result))


if __name__ == "__main__":
    main()
