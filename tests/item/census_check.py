#!/usr/bin/env python3
"""An element census of its own over rich text in the readable record form
(one record a line: its name, then Field=value for each field that is not
zero, then its data): prints, for each file named on the command line, a
line of 25 counters. Written from the kind table alone, to check the
engine's census against."""
import re
import sys

LINKS = {"TABLECELL_HREF2", "HREFBORDER", "HREF2", "TABLECELL_HREF", "HREF"}
COLORS = {"BACKGROUNDCOLOR", "COLOR", "TABLECELL_COLOR"}
HOTSPOTS = {"V5HOTSPOTBEGIN", "HOTSPOTBEGIN", "V4HOTSPOTBEGIN"}
FIELD = re.compile(r"(\w+(?:\.\w+)?)=(-?(?:0x[0-9A-Fa-f]+|\d+)|\[[^\]]*\])")
INNER = ["InnerWidthTop", "InnerWidthLeft", "InnerWidthBottom", "InnerWidthRight",
         "OuterWidthTop", "OuterWidthLeft", "OuterWidthBottom", "OuterWidthRight"]


def fields(line):
    # Fields come before the quoted data; cut the data off first.
    head = line.split(' "', 1)[0]
    out = {}
    for name, value in FIELD.findall(head):
        if value.startswith("["):
            continue
        out[name] = int(value, 0)
    return out


def census(lines):
    c = [0] * 25
    graphic = pretable = False
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        name = line.split(" ", 1)[0]
        f = fields(line)
        g = lambda k: f.get(k, 0)
        if name in ("LINK2", "LINKEXPORT2"):
            c[0] += 1
        elif name in LINKS:
            if g("Type") == 2:
                c[0] += 1
            if g("Type") == 3:
                c[11] += 1
        elif name == "TABLECELL":
            flags = g("Flags")
            if flags & 0x02:
                w = g("v42Border")
                parts = [(w >> s) & 0xF for s in (0, 4, 8, 12)]
            else:
                b = g("Border")
                parts = [(b >> s) & 3 for s in (0, 2, 4, 6)]
            if len(set(parts)) > 1:
                c[1] += 1
            if flags & 0x10:
                c[23] += 1
        elif name in ("PRETABLEBEGIN", "DATAFLAGS"):
            if name == "DATAFLAGS":
                if g("elemType") == 128:
                    c[15] += 1
                continue  # its 12 bytes hold no viewer type nor row height
            viewer = g("ViewerType")
            if viewer == 4 or (viewer == 5 and g("Flags") & 0x80):
                c[2] += 1
            if viewer == 8:
                c[22] += 1
            if g("MinRowHeight"):
                c[24] += 1
        elif name == "HORIZONTALRULE":
            c[3] += 1
        elif name == "LAYOUT":
            c[5] += 1
        elif name in HOTSPOTS:
            t, flags = g("Type"), g("Flags")
            if t == 3:
                c[6] += 1
            elif t == 2:
                c[7] += 1
            elif t == 1 and flags & 0x40000:
                c[16] += 1
            elif t in (1, 22):
                c[12] += 1
            elif t in (28, 35):
                c[18] += 1
        elif name == "BORDERINFO":
            inner = any(g(k) for k in INNER)
            widths = [g(k) for k in ("BorderWidthTop", "BorderWidthLeft", "BorderWidthBottom",
                                     "BorderWidthRight")]
            plain = g("BorderStyle") <= 1 and len(set(widths)) == 1 and widths[0] <= 1
            if graphic:
                c[8] += inner
                c[9] += not plain
            if pretable and (not plain or inner):
                c[10] += 1
        elif name in COLORS:
            flags = g("Color.Flags")
            if flags & 0xF000:
                c[13] += 1
            if flags & 0x0010:
                c[23] += 1
        elif name == "BAR":
            flags = g("Flags")
            style = (flags >> 28) & 7
            c[14 if not flags & 0x2000 and style in (1, 2) else 15] += 1
        elif name == "PABDEFINITION":
            flags, flags2 = g("Flags"), g("Flags2")
            c[17] += bool(flags2 & 0x0002)
            c[19] += bool(flags & 0x8000 or flags2 & 0x0001)
            c[20] += bool(flags & 0x0800)
        elif name == "KEYWORD":
            c[18] += 1
        elif name == "STORAGELINK":
            c[21] += 1
        elif name == "BEGIN":
            graphic = g("Signature") == 0x99
            pretable = g("Signature") == 0xFFFB
        elif name == "END":
            graphic = pretable = False
    return c


for path in sys.argv[1:]:
    with open(path, encoding="utf-8", errors="replace") as f:
        print(" ".join(str(n) for n in census(f)))
