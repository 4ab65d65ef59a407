#!/usr/bin/env python3
"""An independent reading of chunk properties from stored CD records.

Usage: chunk_properties.py RANGES_JSON

RANGES_JSON holds a list of {"file": PATH, "ranges": {NAME: [first, last]}}:
each PATH holds a body's stored records (little-endian, as the item keeps
them), each range a target's first and last record number (1-based; [0, 0]
for no target). For every file this prints one JSON object: "records" (the
count), "complex" (whether the whole body is more than plain text in one
ordinary font) and, for each range, the values the properties read there:
record type, paragraph id, style name, paragraph type, list type,
justification, the margin range in inches and pass-through HTML.
"""
import json
import struct
import sys

from stored_records import records

TEXT = 0xFF85
PABDEF = 0xFF82
PABREF = 0x83
PARAGRAPH = 0x81
STYLENAME = 0xA6
PABHIDE = 0xFFBB
HTMLBEGIN = 0xFFCC
HTMLEND = 0xFFCD
CELLS = (0xA4, 0xD0)

BULLET = 0x0400
NUMBERED = 0x1000
JUSTIFY = ['LEFT', 'RIGHT', 'FULL', 'CENTER']


def word(rec, at):
    return struct.unpack_from('<H', rec, at)[0] if len(rec) >= at + 2 else None


def list_type(flags, flags2):
    if flags & BULLET:
        for bit, name in ((0x0800, 'circle'), (0x2000, 'unchecked'), (0x1000, 'square'),
                          (0x0002, 'checked')):
            if flags2 & bit:
                return name
        return 'disc'
    if flags & NUMBERED:
        for bits, name in ((0x1802, 'lower-alpha'), (0x0802, 'upper-roman'),
                           (0x1002, 'lower-roman'), (0x1800, 'upper-alpha')):
            if flags2 & bits == bits:
                return name
        return 'decimal'
    return ''


def definition_of(recs, index, pab_id):
    """The definition with the id nearest before the record, else after it."""
    for i in list(range(index, -1, -1)) + list(range(index, len(recs))):
        sig, rec = recs[i]
        if sig == PABDEF and word(rec, 4) == pab_id:
            return rec
    return None


def paragraph(recs, first, last):
    """Type, list type and justification of the first paragraph reference or
    definition of the range."""
    for i in range(first - 1, last):
        sig, rec = recs[i]
        if sig == PABDEF:
            d = rec
        elif sig == PABREF:
            d = definition_of(recs, i, word(rec, 2))
            if d is None:
                continue
        else:
            continue
        d = d + bytes(max(0, 70 - len(d)))
        flags, flags2 = word(d, 62), word(d, 68)
        kind = 'ul' if flags & BULLET else 'ol' if flags & NUMBERED else 'p'
        just = word(d, 6)
        return kind, list_type(flags, flags2), JUSTIFY[just] if just < 4 else 'NONE'
    return '', '', ''


def range_values(recs, first, last):
    if first == 0:
        return {'type': 0, 'pabid': 0, 'style': '', 'ptype': '', 'list': '', 'justify': '',
                'right': '', 'left': '', 'passthru': ''}
    pabid = 0
    for i in range(first - 1, last):
        sig, rec = recs[i]
        at = {PABDEF: 4, PABREF: 2, STYLENAME: 6}.get(sig)
        if at is not None and word(rec, at) is not None:
            pabid = word(rec, at)
            break
    style = ''
    for i in range(first - 1, last):
        sig, rec = recs[i]
        if sig == STYLENAME:
            style = rec[8:8 + 36].split(b'\0')[0].decode('latin-1')
            break
    ptype, ltype, justify = paragraph(recs, first, last)
    right, left = 0, 0
    for i in range(first - 1, last):
        sig, rec = recs[i]
        if sig == PABDEF:
            l, r = word(rec, 14), word(rec, 16)
        elif sig in CELLS:
            l, r = word(rec, 4), word(rec, 6)
        else:
            continue
        if l is None or r is None:
            continue
        right = max(right, r)
        if l != 0 and (left == 0 or l < left):
            left = l
    passthru = 'FALSE'
    for i in range(first - 1, -1, -1):
        if recs[i][0] == HTMLEND:
            break
        if recs[i][0] == HTMLBEGIN:
            passthru = 'TRUE'
            break
    return {'type': recs[first - 1][0], 'pabid': pabid, 'style': style, 'ptype': ptype,
            'list': ltype, 'justify': justify, 'right': '%5.3f' % (right / 1440.0),
            'left': '%5.3f' % (left / 1440.0), 'passthru': passthru}


def complex_text(recs):
    reference = None
    for sig, rec in recs:
        if sig == TEXT and len(rec) > 8:
            font = rec[4:8]
            if reference is None:
                reference = bytes([1, 0, 0, 0])
                if 8 <= font[3] <= 13:
                    reference = bytes([font[0], 0, 0, font[3]])
            if font != reference:
                return 1
        elif sig == PABDEF:
            flags = word(rec, 62)
            if flags is None or flags & (BULLET | NUMBERED) or word(rec, 14) != 1440 or \
                    word(rec, 18) != 1440:
                return 1
        elif sig not in (TEXT, PARAGRAPH, PABREF, PABHIDE):
            return 1
    return 0


def main():
    out = []
    for entry in json.load(open(sys.argv[1])):
        recs = records(open(entry['file'], 'rb').read())
        values = {name: range_values(recs, r[0], r[1]) for name, r in entry['ranges'].items()}
        out.append({'records': len(recs), 'complex': complex_text(recs), 'ranges': values})
    json.dump(out, sys.stdout)


if __name__ == '__main__':
    main()
