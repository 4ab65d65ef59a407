#!/usr/bin/env python3
"""The describers' texts, worked out from the readable record form.

Reads every *.txt file of DIR (one rich-text item each, in the one-record-a-
line form that `qvdb cd decode` prints) and, for every table, nested table,
pre-table, horizontal rule, layer position, HTML-attribute, caption, image
map and map area record, prints what the describer of that record writes for
every property index and the target's "all" value, bare and not:

    FILE KIND ORDINAL PROPERTY BARE HEX

ORDINAL counts the records of KIND in the file from 0; HEX is the expected
text's bytes in hex ("-" for an empty text). The rules are the describers'
own, applied to the fields as named in the readable form, without the
engine's record views.
"""
import os
import re
import struct
import sys

PALETTE = """
000000 ffffff ff0000 00ff00 0000ff ff00ff ffff00 00ffff 800000 008000 000080 800080 808000 008080 808080 c0c0c0
ffffff ceefff c2ffff d0ffff bfffe0 dfffe0 ffffe0 ffefc2 fff1e0 ffe0e0 ffe0e8 ffe0f1 ffe0ff f5e0ff e6e0ff ffffff
dce1ff b0e1ff 7fffff b4f1f1 91ffc2 d5ffc1 ffffa4 ffe2a1 ffe1c0 ffbfbf ffbfd2 ffbfe1 fdc1ff e4c0ff cec0ff f7f7f7
b6c0ff 81c2ff 35ffff 80f1f1 7fff7f caff82 ffff7f ffe082 ffc082 ff9f9f ff9fc2 ff9fe2 ff9fff cf9fff a99fff efefef
9f9fff 719fff 00ffff 74e0e0 32ff41 c7ff42 ffff42 ffbf00 ef9152 ff8080 ff82c0 ff81e0 ff7fff c282ff a082ff e1e1e1
8080ff 4181ff 18e1ff 40e1e1 00ff00 b2ff00 ffff00 e0a100 ff8121 ff8161 ff60a1 ff62c0 ff5fff af60ff 8860ff d2d2d2
4040ff 1e42ff 18bfff 00e1e1 00e100 ade100 e0e000 bf8200 ff8000 ff8141 ff4282 ff40c1 f942ff a040ff 7040ff c0c0c0
351fff 101fff 0081ff 00bfbf 00c200 96c100 c2c100 c08141 e16200 ff4141 ff0042 ff00c2 ff22ff 972bf5 5922ff b2b2b2
251fe0 0020e1 0062e2 00a1a1 00a000 829f00 80803f a06000 c24100 bf2100 c20041 ff0081 ff00ff 8000ff 4100ff a2a2a2
0000c2 0000ff 0041bf 3f8080 3f803f 508200 626000 804000 e21f00 c24040 a20040 a10060 e000e0 7f00df 4100c2 8f8f8f
0000a0 0000e1 003fa1 006262 006000 3c6000 414000 802f00 ff0000 a02020 a10022 800040 9f00a1 7f00c0 0f009f 808080
000060 1212c2 004282 004242 004200 234000 3f3200 602000 c22000 c02222 800000 7f001f 800080 400082 000080 5f5f5f
000040 121fa1 004260 002121 002100 1f2000 412000 4f2000 e00000 a10000 610000 62001f 5f0040 420062 120062 4f4f4f
a1b1d0 75a1e0 6ab0d2 7cc2c0 68c182 97c081 bcc27f cfb271 d2b1b1 e09f9f e0a1c0 de9fe2 eb91ef c89fe2 bc8ff1 2f2f2f
4f607f 5262a1 106280 3f8282 1f623f 3e613c 5e6037 604110 824242 a16062 814162 813160 622160 522162 623f81 000000
""".split()

FIELD = re.compile(rb'([A-Za-z_][\w.]*)=("(?:\\.|[^"\\])*"|\[[^\]]*\]|\S+)|("(?:\\.|[^"\\])*")')


def unquote(text):
    body, out, i = text[1:-1], bytearray(), 0
    while i < len(body):
        c = body[i]
        if c == 0x5C and i + 1 < len(body):
            n = body[i + 1]
            if n == ord('x'):
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({ord('n'): 10, ord('r'): 13, ord('t'): 9, ord('0'): 0}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


def parse(line):
    kind, _, rest = line.partition(b' ')
    fields, data = {}, b''
    for m in FIELD.finditer(rest):
        if m.group(3) is not None:
            data += unquote(m.group(3))
        else:
            value = m.group(2)
            fields[m.group(1).decode()] = unquote(value) if value.startswith(b'"') else value.decode()
    return kind.decode(), fields, data


def num(fields, name):
    v = fields.get(name, '0')
    return float(v) if any(c in v for c in '.eE') and not v.startswith('0x') else int(v, 0)


def single(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def quote(value):
    for q in b"'\"|":
        if q not in value:
            return bytes([q])
    return b'~'


def quoted(value):
    # The text is copied up to its first NUL byte; the quote is chosen over all of it.
    q = quote(value)
    return q + value.split(b'\0')[0] + q


def hex_index(index):
    if index == 15:
        return '#C0C0C0'  # the one fixed text written in upper case
    if 1 <= index <= 239:
        return '#' + PALETTE[index]
    return '#000000'


def rgb_text(value):
    r, g, b = value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF
    if value != 0 and '%02x%02x%02x' % (r, g, b) in PALETTE[1:]:
        return hex_index(PALETTE.index('%02x%02x%02x' % (r, g, b), 1))
    return 'rgb(%d,%d,%d)' % (r, g, b)


def length_css(fields, name):
    flags, length, units = num(fields, name + '.Flags'), num(fields, name + '.Length'), num(fields, name + '.Units')
    out = ('auto ' if flags & 1 else '') + ('inherit ' if flags & 2 else '')
    if units == 1:
        out += '%fin' % single(length / 1440.0)
    elif units == 2:
        out += '%dpx' % int(length)
    elif units == 3:
        out += '%d%%' % int(length)
    elif units in (4, 5, 6):
        out += '%d%s' % (int(length), {4: 'em', 5: 'ex', 6: 'ch'}[units])
    if flags & 3 and out.endswith(' '):
        out = out[:-1]
    return out


def items(request, all_value, bare, entries):
    """entries: (index, key, value text, written in an 'all' request, written when asked)."""
    out = b''
    for index, key, value, in_all, asked in entries:
        if request == all_value and not in_all:
            continue
        if request != all_value and (request != index or not asked):
            continue
        value = value if isinstance(value, bytes) else value.encode()
        out += value if bare else key.encode() + value + b' '
    return out


def html_attributes(f, data, prefix, id_index, all_value, request, bare):
    keys = ['HTMLId', 'HTMLClass', 'HTMLStyle', 'HTMLTitle', 'HTMLOther', 'HTMLName']
    lengths = ['Length', 'wClassLen', 'wStyleLen', 'wTitleLen', 'wExtraLen', 'wNameLen']
    out, at = b'', 0
    for i in range(6):
        n = num(f, lengths[i])
        if at + n > len(data):
            break
        value = data[at:at + n]
        at += n
        if request == all_value and n == 0:
            continue
        if request != all_value and request != id_index + i:
            continue
        out += value.split(b'\0')[0] if bare else (prefix + keys[i] + '=').encode() + quoted(value) + b' '
    return out


def table_ex(f, request, bare):
    flags, view = num(f, 'Flags'), num(f, 'ViewerType')
    width = ('FIT_TO_WINDOW' if flags & 0x40 else 'FIT_WITH_MARGINS') if flags & 1 else 'FIXED'
    rows = {1: 'ANIMATED Transition=ADVANCE_ON_CLICK', 2: 'ANIMATED Transition=CONTINUALLY',
            3: 'ANIMATED Transition=ONCE', 6: 'ANIMATED Transition=ONCE_ON_CLICK', 7: 'BASIC', 8: 'CAPTIONS'}
    row = rows.get(view, 'BASIC')
    if view in rows and row.startswith('ANIMATED') and bare:
        row = 'ANIMATED'
    if view == 4:
        row = 'TABBED'
        if not bare:
            row += ' TabSide=LEFT' if flags & 0x100 else ' TabSide=BOTTOM' if flags & 0x200 else \
                ' TabSide=RIGHT' if flags & 0x400 else ''
    if view == 5:
        row = 'PROGRAMMABLE_TABBED' if flags & 0x80 else 'PROGRAMMABLE'
    red, green, blue = (num(f, 'InnerBorderColor.Component%d' % i) for i in (1, 2, 3))
    border = 'RGB%d,%d,%d' % (red, green, blue)
    entries = [(0, 'TableWidth=', width, True, True), (1, 'RowDisplay=', row, True, True),
               (8, 'TableBodyColor=', rgb_text(num(f, 'StyleColor1')), True, True),
               (7, 'TableColor=', rgb_text(num(f, 'StyleColor2')), True, True),
               (5, 'CellBorderColor=', border + (' ' if bare else ''), red + green + blue > 0, True),
               (11, 'BorderEffects=', 'DROP_SHADOW' if flags & 4 else 'NONE', bool(flags & 4), True)]
    return items(request, 29, bare, entries)


def table(f, request, bare):
    flags = num(f, 'Flags')
    style = next((w for bit, w in [(0x800, 'Alternating_Rows'), (0x400, 'Alternating_Columns'),
                                   (0x80, 'Left_Top'), (0x200, 'Left'), (0x2000, 'Right_Top'),
                                   (0x4000, 'Right'), (0x100, 'Top')] if flags & bit), 'NONE')
    cell = 'GROOVE' if flags & 4 else 'RIDGE' if flags & 8 else 'SOLID'
    entries = [(0, 'TableWidth=', 'FIT_WITH_MARGINS' if flags & 1 else 'FIXED', True, True),
               (1, 'RowDisplay=', 'BASIC', True, True), (6, 'TableColorStyle=', style, True, True),
               (4, 'CellBorderStyle=', cell, cell != 'SOLID', True),
               (5, 'CellBorderColor=', 'RGB0,0,0', True, True)]
    return items(request, 29, bare, entries)


def rule(f, after, request):
    flags = num(f, 'Flags')
    color = 'none'
    if flags & 1:
        color = hex_index(num(f, 'Color'))
        if after is not None and after[0] == 'COLOR':
            cflags = num(after[1], 'Color.Flags')
            color = 'system' if cflags & 8 else 'none' if cflags & 4 else color
    width = '%d%%' % num(f, 'Width') if flags & 4 else '%3.1f' % single(num(f, 'Width') / 1440.0)
    entries = [(0, 'FitToWindow=', "'Yes'" if flags & 4 else "'No'", bool(flags & 4), True),
               (7, 'No3DShadow=', "'Yes'" if flags & 8 else "'No'", bool(flags & 8), True),
               (8, 'Color=', "'%s'" % color, bool(flags & 1), True),
               (9, 'GradientColor=', "'%s'" % (hex_index(num(f, 'GradientColor')) if flags & 2 else 'none'),
                bool(flags & 2), True),
               (10, 'Width=', "'%s'" % width, True, True),
               (11, 'Height=', "'%3.1f'" % single(num(f, 'Height') / 1440.0), True, True)]
    return items(request, 12, False, entries)


def layer(f, request):
    scheme = {0: 'static', 2: 'relative', 3: 'fixed'}.get(num(f, 'Scheme'), 'absolute')
    def whole(name):
        x = num(f, name)
        return str(int(max(-2 ** 31, min(2 ** 31 - 1, x))))
    entries = [(9, 'ZIndex=', str(num(f, 'ZIndex')), True, True), (8, 'Scheme=', scheme, True, True),
               (10, 'BrowserLeftOffset=', whole('BrowserLeftOffset'), True, True),
               (11, 'BrowserRightOffset=', whole('BrowserRightOffset'), True, True),
               (0, 'Top=', "'%s'" % length_css(f, 'Top'), True, True),
               (1, 'Left=', "'%s'" % length_css(f, 'Left'), True, True)]
    return items(request, 17, False, entries)


def text_record(key, f, data, length_name, index, request, bare):
    if request not in (index, 17):
        return b''
    n = num(f, length_name)
    if n > len(data):
        return b''
    return data[:n].split(b'\0')[0] if bare else key + quoted(data[:n]) + b' '


def map_area(f, code):
    out = ''
    if code in (6, 8):
        out += 'Shape=' + {2: 'circle', 3: 'polygon', 4: 'default'}.get(num(f, 'Shape'), 'rectangle') + ' '
    if code in (7, 8):
        out += 'TabIndex=%d ' % num(f, 'TabIndex')
    return out.encode()


def describe(kind, f, data, after):
    """(property, bare) -> text for one record, or None for records not described."""
    out = {}
    if kind == 'MAPELEMENT':
        n = num(f, 'MapNameLength')
        for code in range(9):
            out[(code, 0)] = b'MapName=' + quoted(data[:n]) + b' ' if code in (0, 1) and n <= len(data) else b''
        return out
    if kind == 'AREAELEMENT':
        return {(code, 0): map_area(f, code) for code in range(9)}
    for bare in (0, 1):
        if kind == 'IDNAME':
            for p in range(30):
                out[(p, bare)] = html_attributes(f, data, 'Table', 19, 29, p, bare)
        elif kind == 'CAPTION':
            for p in range(18):
                out[(p, bare)] = text_record(b'Caption=', f, data, 'wLength', 1, p, bare)
        elif kind == 'PRETABLEBEGIN':
            for p in range(30):
                out[(p, bare)] = table_ex(f, p, bare)
        elif kind in ('TABLEBEGIN', 'NESTEDTABLEBEGIN'):
            for p in range(30):
                out[(p, bare)] = table(f, p, bare)
        elif kind == 'HORIZONTALRULE':
            for p in range(13):
                out[(p, bare)] = rule(f, after, p)
        elif kind == 'POSITIONING':
            for p in range(18):
                out[(p, bare)] = layer(f, p)
        else:
            return None
    return out


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.txt'):
            continue
        lines = [parse(line) for line in open(os.path.join(folder, name), 'rb').read().split(b'\n') if line]
        seen = {}
        for i, (kind, f, data) in enumerate(lines):
            texts = describe(kind, f, data, lines[i + 1] if i + 1 < len(lines) else None)
            if texts is None:
                continue
            ordinal = seen.get(kind, 0)
            seen[kind] = ordinal + 1
            for (p, bare), text in sorted(texts.items()):
                print(name[:-4], kind, ordinal, p, bare, text.hex() or '-')


main()
