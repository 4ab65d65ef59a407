#!/usr/bin/env python3
"""Independent readings for the element property tests.

  element_properties.py corpus RANGES_JSON
      RANGES_JSON holds a list of {"file": PATH, "ranges": {NAME: [first, last]}}:
      each PATH a body's stored records (little-endian, as the item keeps
      them), each range a target's first and last record number (1-based;
      [0, 0] for none). Prints, per file, per range, the values the hotspot,
      link, button, table and cell properties read there (null where this
      reading cannot tell, e.g. a colour of the palette beyond its first
      entries or a link held in a $Links item the note does not have).
  element_properties.py page HTML_PATH
      html5lib's reading of a rendered page: its links (href, target, text,
      style), its popups (title, style, background colour), its buttons' texts, its visible text and the serialized tree.
  element_properties.py attachments MAIL_DIR OUT_DIR
      The attached files of the mail messages under MAIL_DIR (Python's
      email), written into OUT_DIR: name, path, size and MD5 of each.
"""
import email
import email.policy
import hashlib
import json
import os
import struct
import sys

from stored_records import records

HOTSPOT_BEGINS = (0xFFA9, 0xFFAD)
BUTTON = 0xFFAB
LINK_REF = 0xFF91
LINK_INLINE = 0xFF92
RESOURCES = (0xFF5A, 0xFF71, 0xFF78, 0xFFF6)
HREF2 = 0xFF71
TABLE_BEGINS = (0xA3, 0xCF)
CELLS = (0xA4, 0xD0)
CELL_COLOUR = 0xD3
TABLE_LABEL = 0xFFE3
# The first palette entries (index: red, green, blue).
PALETTE = {0: (0, 0, 0), 1: (255, 255, 255), 2: (255, 0, 0), 3: (0, 255, 0), 4: (0, 0, 255)}


def u16(rec, at):
    return struct.unpack_from('<H', rec, at)[0]


def u32(rec, at):
    return struct.unpack_from('<I', rec, at)[0]


def to_nul(b):
    i = b.find(b'\0')
    return b if i < 0 else b[:i]


def hotspot(rec):
    """type, flags, data of a stored hotspot begin (None when its data
    length runs past it)."""
    if len(rec) < 12:
        return None
    kind, flags, n = u16(rec, 4), u32(rec, 6), u16(rec, 10)
    if 12 + n > len(rec):
        return kind, flags, None
    return kind, flags, rec[12:12 + n]


def resource(rec):
    """flags, kind, hint, popup, rest, trailing length of a stored link
    record (None when its lengths run past it)."""
    if len(rec) < 26:
        return None
    flags, kind, trailing, hint_n, popup_n = u32(rec, 4), u16(rec, 8), u16(rec, 12), u16(rec, 14), u16(rec, 16)
    if 26 + hint_n + popup_n > len(rec):
        return None
    hint = rec[26:26 + hint_n]
    popup = rec[26 + hint_n:26 + hint_n + popup_n]
    return flags, kind, hint, popup, rec[26 + hint_n + popup_n:], trailing


def unid(link, at):
    return '%08X%08X%08X%08X' % (u32(link, at + 4), u32(link, at), u32(link, at + 12), u32(link, at + 8))


def hexed(b):
    return b.hex() if b is not None else None


def element_name(recs, subform_only):
    for sig, rec in recs:
        if sig == HREF2:
            r = resource(rec)
            if r is None or r[1] != 3:
                continue
            flags, _, _, _, rest, trailing = r
            at = 8 + (16 if flags & 0x1000 else 0)
            if at + trailing > len(rest):
                continue
            return hexed(to_nul(rest[at:at + trailing]))
        if sig == 0xFFAD:
            h = hotspot(rec)
            if h is None or h[2] is None or not h[2]:
                continue
            if subform_only and h[0] != 14:
                continue
            if h[1] & 0x10:
                # A formula compiled by Notes: no text can be made of it.
                return hexed(b'[Formula]')
            name = to_nul(h[2])
            if name:
                return hexed(name)
    return hexed(b'')


def link_values(recs):
    """The Notes link properties of the first link record the engine can
    read without a $Links item."""
    for sig, rec in recs:
        link, texts = None, None
        if sig == LINK_INLINE and len(rec) >= 44:
            link = rec[4:44]
            parts = rec[44:].split(b'\0')
            texts = (parts + [b'', b'', b''])[:3]
        elif sig == LINK_REF:
            return None  # held in $Links, which the test note does not have: passed over
        elif sig in RESOURCES:
            r = resource(rec)
            if r is None or r[1] != 2:
                continue
            flags, _, hint, popup, rest, trailing = r
            if not flags & 0x2:
                return None
            if 40 + trailing > len(rest):
                continue
            link = rest[:40]
            texts = (popup, hint, rest[40:40 + trailing])
        if link is None:
            continue
        return {
            'LinkReplicaID': hexed(('%08X%08X' % (u32(link, 4), u32(link, 0))).encode()),
            'LinkViewUniversalID': hexed(unid(link, 8).encode()),
            'LinkNoteUniversalID': hexed(unid(link, 24).encode()),
            'PopupText': hexed(texts[0]),
            'LinkHintServer': hexed(texts[1]),
            'LinkAnchorText': hexed(texts[2]),
        }
    return {k: hexed(b'') for k in ('LinkReplicaID', 'LinkViewUniversalID', 'LinkNoteUniversalID',
                                     'PopupText', 'LinkHintServer', 'LinkAnchorText')}


def link_url(recs):
    for sig, rec in recs:
        if sig in HOTSPOT_BEGINS:
            h = hotspot(rec)
            if h is None or h[0] != 11 or not h[1] & 0x1000:
                continue
            return hexed(to_nul(h[2][:4095]) if h[2] is not None else b'')
        if sig in RESOURCES:
            r = resource(rec)
            if r is None or r[1] != 1:
                continue
            flags, _, _, _, rest, trailing = r
            if trailing > len(rest):
                continue
            if flags & 0x1:
                return None  # a formula compiled by Notes
            return hexed(to_nul(rest[:trailing][:4095]))
    return hexed(b'')


def values(recs):
    out = {}
    out['ButtonText'] = hexed(b'')
    for sig, rec in recs:
        if sig == BUTTON:
            out['ButtonText'] = hexed(rec[16:] if len(rec) > 16 else b'')
            break
    out['HotspotBorder'] = ''
    for sig, rec in recs:
        if sig in HOTSPOT_BEGINS and len(rec) >= 12:
            out['HotspotBorder'] = 'FALSE' if u32(rec, 6) & 0x8 else 'TRUE'
            break
    # The compiled formula of the first formula hotspot (action 20).
    out['formula'] = hexed(b'')
    for sig, rec in recs:
        h = hotspot(rec) if sig in HOTSPOT_BEGINS else None
        if h is not None and (h[0] == 3 or h[1] & 0x10):
            out['formula'] = hexed(h[2] if h[2] is not None else b'')
            break
    out['SubformName'] = element_name(recs, True)
    out['ResourceName'] = element_name(recs, False)
    out['LinkURL'] = link_url(recs)
    links = link_values(recs)
    if links is not None:
        out.update(links)
    out['TableFitToWindow'] = ''
    for sig, rec in recs:
        if sig in TABLE_BEGINS and len(rec) >= 14:
            out['TableFitToWindow'] = 'TRUE' if u16(rec, 12) & 1 else 'FALSE'
            break
    index, value, taken = 1, 0, False
    for sig, rec in recs:
        if sig in CELLS and len(rec) >= 18 and not taken:
            if rec[11] & 1:
                index = u16(rec, 16)
            taken = True
        elif sig == CELL_COLOUR and len(rec) >= 8 and (value == 0 or not taken):
            value = rec[4] | rec[5] << 8 | rec[6] << 16
            taken = True
    if value:
        out['CellColor'] = '#%02x%02x%02x' % (value & 0xFF, value >> 8 & 0xFF, value >> 16 & 0xFF)
    elif index in PALETTE:
        out['CellColor'] = '#%02x%02x%02x' % PALETTE[index]
    else:
        out['CellColor'] = None
    out['RowLabel'] = hexed(b'')
    for sig, rec in recs:
        if sig == TABLE_LABEL:
            out['RowLabel'] = hexed(to_nul(rec[4:132]))
            break
    return out


def corpus(ranges_path):
    result = []
    for entry in json.load(open(ranges_path)):
        recs = records(open(entry['file'], 'rb').read())
        one = {}
        for name, (first, last) in entry['ranges'].items():
            one[name] = values(recs[first - 1:last]) if first else None
        result.append(one)
    print(json.dumps(result))


def page(path):
    import html5lib
    doc = html5lib.parse(open(path, 'rb').read(), namespaceHTMLElements=False)
    links = []
    for a in doc.iter('a'):
        links.append({'href': a.get('href'), 'target': a.get('target'), 'style': a.get('style'),
                      'class': a.get('class'), 'text': ''.join(a.itertext())})
    abbrs = [{'title': e.get('title'), 'style': e.get('style'), 'bgcolor': e.get('bgcolor'),
              'text': ''.join(e.itertext())} for e in doc.iter('abbr')]
    buttons = [''.join(b.itertext()) for b in doc.iter('button')]
    buttons += [i.get('value') for i in doc.iter('input') if i.get('type') in ('button', 'submit')]
    body = doc.find('body')
    text = ''.join(body.itertext()) if body is not None else ''
    tree = html5lib.serialize(doc, tree='etree', omit_optional_tags=False)
    print(json.dumps({'links': links, 'abbrs': abbrs, 'buttons': buttons, 'text': text, 'tree': tree}))


def attachments(mail_dir, out_dir):
    found = []
    for root, _, files in sorted(os.walk(mail_dir)):
        for name in sorted(files):
            if not name.endswith('.eml'):
                continue
            path = os.path.join(root, name)
            try:
                message = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
            except Exception:
                continue
            for part in message.walk():
                if part.is_multipart() or not part.get_filename():
                    continue
                try:
                    data = part.get_payload(decode=True)
                except Exception:
                    continue
                filename = part.get_filename()
                if not data or not filename:
                    continue
                stored = 'ATT%d.bin' % len(found)
                out = os.path.join(out_dir, stored)
                with open(out, 'wb') as f:
                    f.write(data)
                found.append({'mail': os.path.relpath(path, mail_dir), 'original': filename,
                              'stored': stored, 'path': out, 'size': len(data),
                              'md5': hashlib.md5(data).hexdigest()})
    print(json.dumps(found))


if __name__ == '__main__':
    command = sys.argv[1]
    if command == 'corpus':
        corpus(sys.argv[2])
    elif command == 'page':
        page(sys.argv[2])
    elif command == 'attachments':
        attachments(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown command ' + command)
