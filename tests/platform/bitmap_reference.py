"""A stored bitmap decoded on its own, as the public description of the
stored layout gives it, to check the engine's decoder against.

Each argument is a file of stored records (a signature word and a 32-bit
length, little-endian, each record padded to an even length): the bitmap
header, then its transparency, colour and pattern tables and segments.
Prints per file "W H" and each pixel as rrggbb, "T" for a transparent one
(a colour of the transparency table, or a row the data does not fill
whole), then the fault found: "whole", "short" (the data ends inside a line,
or bytes are left over), "lines" (scan lines or segments do not add up) or
"index" (an index outside its table).
"""
import struct
import sys

STANDARD = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
            (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
            (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


class Damage(Exception):
    pass


def records(data):
    at = 0
    while at + 6 <= len(data):
        sig, length = struct.unpack_from('<HI', data, at)
        if length < 6:
            break
        yield sig, data[at:at + length]
        at += length + (length & 1)


def decode(data):
    head = None
    segments, colours, patterns, clear = [], None, None, None
    for sig, rec in records(data):
        if sig == 0x95:
            head = rec
        elif sig == 0x96:
            lines, size = struct.unpack_from('<HH', rec, 14)
            segments.append((lines, rec[18:18 + size]))
        elif sig == 0x97:
            colours = [tuple(rec[i:i + 3]) for i in range(6, len(rec) - 2, 3)]
        elif sig == 0x98:
            patterns = [rec[i:i + 24] for i in range(6, len(rec) - 23, 24)]
        elif sig == 0xC5:
            count = struct.unpack_from('<H', rec, 8)[0]
            if count:
                clear = tuple(rec[10:13])
    flags = struct.unpack_from('<H', head, 14)[0]
    width, height, bits = struct.unpack_from('<HHH', head, 22)
    seg_count, n_colours, n_patterns = struct.unpack_from('<HHH', head, 32)
    if colours is not None:
        colours = colours[:n_colours]
    if patterns is not None:
        patterns = patterns[:n_patterns]
    if bits == 1:
        table = [(0, 0, 0), (255, 255, 255)]
    elif bits == 8:
        table = colours if colours is not None else ([] if flags & 1 else STANDARD)
    else:
        table = None
    pel = 2 if bits == 16 else 1
    line_pels = (width + 7) // 8 if bits == 1 else width

    def pel_colour(b):
        w = b[0] | (b[1] << 8)
        return tuple((((w >> s) & 31) * 255 + 15) // 31 for s in (10, 5, 0))

    def one_line(seg, at):
        line = []  # pels as bytes
        while len(line) < line_pels:
            if at >= len(seg):
                raise Damage('short')
            flag = seg[at]
            at += 1
            form, count = flag >> 6, flag & 0x3F
            if form in (1, 2):
                if at >= len(seg):
                    raise Damage('short')
                count = (count << 8) | seg[at]
                at += 1
            if form >= 2:
                p = seg[at:at + pel]
                if len(p) < pel:
                    raise Damage('short')
                at += pel
                line += [p] * count
            elif form == 1:
                if at >= len(seg):
                    raise Damage('short')
                k = seg[at]
                at += 1
                if patterns is None or k >= len(patterns):
                    raise Damage('index')
                entry = patterns[k]
                if bits == 16:
                    one = []
                    for i in range(8):
                        r, g, b = entry[3 * i:3 * i + 3]
                        w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                        one.append(bytes([w & 0xFF, w >> 8]))
                elif bits == 1:
                    one = [entry[0:1]]
                else:
                    one = [entry[i:i + 1] for i in range(8)]
                line += one * count
            else:
                raw = seg[at:at + count * pel]
                if len(raw) < count * pel:
                    raise Damage('short')
                at += count * pel
                line += [raw[i * pel:(i + 1) * pel] for i in range(count)]
        # A run written past the line's end: the rest is dropped.
        line = line[:line_pels]
        if bits == 1:
            px = [table[(line[x // 8][0] >> (7 - x % 8)) & 1] for x in range(width)]
        elif bits == 8:
            if any(p[0] >= len(table) for p in line):
                raise Damage('index')
            px = [table[p[0]] for p in line]
        else:
            px = [pel_colour(p) for p in line]
        return px, at

    rows, fault = [], 'whole'
    try:
        for lines, seg in segments:
            at = 0
            for _ in range(lines):
                if len(rows) >= height:
                    raise Damage('lines')
                px, at = one_line(seg, at)
                rows.append(px)
            if at != len(seg) and fault == 'whole':
                fault = 'short'
        if fault == 'whole' and (len(rows) != height or len(segments) != seg_count):
            fault = 'lines'
    except Damage as d:
        fault = str(d)
    cells = []
    for y in range(height):
        for x in range(width):
            if y >= len(rows) or rows[y][x] == clear:
                cells.append('T')
            else:
                cells.append('%02x%02x%02x' % rows[y][x])
    return width, height, cells, fault


for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        w, h, cells, fault = decode(f.read())
    print(w, h, ' '.join(cells), fault)
