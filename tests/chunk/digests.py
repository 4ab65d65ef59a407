#!/usr/bin/env python3
"""An independent reading of the digests, counts and texts of rich text.

Usage: digests.py FILE...

Each FILE holds a body's stored records (little-endian, as the item keeps
them). For every file this prints one JSON object (a list, in argument
order) with what a chunk over the whole body reads:
  text_md5     MD5 of the text bytes of the text records (0xFF85, 0xFFE4)
  rt_md5       MD5 of the records, paragraph definitions (0xFF82) and style
               names (0xA6) left out, the paragraph ids of references
               (0x83), hide formulas (0xFFBB) and formula references (0xBC)
               read as 0
  text_len     the text bytes of the text records
  bytes        the bytes of every record
  chars        the characters of the text (LMBCS: a group byte and what it
               introduces count one)
  words        the words: an ASCII letter or digit after a byte that is not
               one (or at a record's start), counted per record
  first_run    the first text record's text (bytes in hexadecimal, as the
               two below)
  all_runs     every text record's text joined
  comma_runs   the same joined with ", "
  contains_something, contains_text, direction, point_size
"""
import hashlib
import json
import sys

from stored_records import records

TEXTS = (0xFF85, 0xFFE4)
PABDEF = 0xFF82
STYLENAME = 0xA6
PABREF = 0x83
PABHIDE = 0xFFBB
PABFORMREF = 0xBC
STRUCTURE = (0x81, 0xDD, 0xDE, 0xD2, PABREF, PABDEF, PABHIDE, PABFORMREF)


def zeroed(rec, offsets):
    b = bytearray(rec)
    for o in offsets:
        if o + 2 <= len(b):
            b[o:o + 2] = b'\0\0'
    return bytes(b)


def lmbcs_chars(text):
    n = 0
    i = 0
    while i < len(text):
        b = text[i]
        if b in (0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0B, 0x0C, 0x0E, 0x0F):
            i += 2
        elif 0x10 <= b <= 0x14:
            i += 3
        else:
            i += 1
        n += 1
    return n


def words(text):
    count = 0
    inside = False
    for b in text:
        w = (0x30 <= b <= 0x39) or (0x41 <= b <= 0x5A) or (0x61 <= b <= 0x7A)
        if w and not inside:
            count += 1
        inside = w
    return count


def read(path):
    data = open(path, 'rb').read()
    recs = records(data)
    tmd5 = hashlib.md5()
    rmd5 = hashlib.md5()
    out = {'text_len': 0, 'bytes': 0, 'chars': 0, 'words': 0, 'first_run': None,
           'contains_something': 0, 'contains_text': 0, 'direction': '', 'point_size': 0}
    runs = []
    for sig, rec in recs:
        out['bytes'] += len(rec)
        if sig == PABREF:
            rmd5.update(zeroed(rec, [2]))
        elif sig == PABHIDE:
            rmd5.update(zeroed(rec, [4]))
        elif sig == PABFORMREF:
            rmd5.update(zeroed(rec, [2, 4]))
        elif sig not in (PABDEF, STYLENAME):
            rmd5.update(rec)
        if sig in TEXTS:
            if not out['direction']:
                out['direction'] = 'rtl' if sig == 0xFFE4 else 'ltr'
            if len(rec) > 8:
                text = rec[8:]
                tmd5.update(text)
                out['text_len'] += len(text)
                out['chars'] += lmbcs_chars(text)
                out['words'] += words(text)
                runs.append(text)
        if not out['contains_something']:
            if not ((sig == 0xFF85 and len(rec) == 8) or sig in STRUCTURE):
                out['contains_something'] = 1
        if sig == 0xFF85 and len(rec) > 8:
            out['contains_text'] = 1
    out['text_md5'] = tmd5.hexdigest()
    out['rt_md5'] = rmd5.hexdigest()
    out['first_run'] = runs[0].hex() if runs else ''
    out['all_runs'] = b''.join(runs).hex()
    out['comma_runs'] = b', '.join(runs).hex()
    return out


def main():
    print(json.dumps([read(p) for p in sys.argv[1:]]))


if __name__ == '__main__':
    main()
