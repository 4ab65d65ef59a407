#!/usr/bin/env python3
"""What differs between two renderings of a page, as html5lib reads them.

Usage: element_changes_render.py BEFORE.html AFTER.html

Each page's elements are listed in document order (tag, attributes, the
style attribute's declarations as tinycss2 reads them, own text; the
stored position in a picture's URL masked); the two
lists are aligned (difflib) and every element that is not the same on both
pages is printed: a JSON list of {"before": ELEMENT or null, "after":
ELEMENT or null}. Exit 77 when html5lib or tinycss2 is missing.
"""
import difflib
import json
import re
import sys

try:
    import html5lib
    import tinycss2
except ImportError:
    sys.exit(77)


def declarations(style):
    out = {}
    for d in tinycss2.parse_declaration_list(style, skip_whitespace=True, skip_comments=True):
        if d.type == 'declaration':
            out[d.lower_name] = tinycss2.serialize(d.value).strip()
    return out


def stored_positions(attrs):
    """A picture's URL names it by its stored position (segment.offset),
    which moves when a record before it grows: masked."""
    if 'src' in attrs:
        attrs['src'] = re.sub(r'/\d+\.[0-9a-fA-F]+\?', '/S.O?', attrs['src'])
    return attrs


def elements(path):
    with open(path, 'rb') as f:
        doc = html5lib.parse(f.read(), namespaceHTMLElements=False)
    out = []
    for e in doc.iter():
        if not isinstance(e.tag, str):
            continue
        attrs = stored_positions({k: v for k, v in e.attrib.items() if k != 'style'})
        out.append({'tag': e.tag, 'attrs': attrs,
                    'style': declarations(e.attrib.get('style', '')),
                    'text': (e.text or '').strip()})
    return out


def main():
    before, after = elements(sys.argv[1]), elements(sys.argv[2])
    key = lambda e: json.dumps(e, sort_keys=True)
    matcher = difflib.SequenceMatcher(a=[key(e) for e in before], b=[key(e) for e in after],
                                      autojunk=False)
    changes = []
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op == 'equal':
            continue
        for i in range(max(a1 - a0, b1 - b0)):
            changes.append({'before': before[a0 + i] if a0 + i < a1 else None,
                            'after': after[b0 + i] if b0 + i < b1 else None})
    print(json.dumps(changes))


if __name__ == '__main__':
    main()
