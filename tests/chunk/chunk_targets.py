#!/usr/bin/env python3
"""An independent reading of which records chunk definitions select.

Usage: chunk_targets.py QVDB SIGNATURES_DEF FILE...

Each FILE holds a body's stored CD records; `qvdb cd decode` turns it into
one line per record ("NAME Field=value ... "text""), and this script reads
those lines alone: it keeps the nesting of tables and BEGIN groups, finds
the tables, rows, columns, paragraphs of each kind, page breaks, fields and
texts, and prints for each file one JSON object: "targets" maps each
definition to [first, last] record numbers of its targets ([0, 0] for
none), "counts" maps a counted sub-definition to its count.
"""
import json
import re
import subprocess
import sys

LINE = re.compile(r'^(\w+)((?:\s+[\w.\[\]]+=\S+)*)\s*(?:"(.*)")?\s*$')
FIELD = re.compile(r'([\w.]+)=(\S+)')


def signature_names(path):
    names = {}
    for m in re.finditer(r'QV_SIGNATURE\((SIG_CD_\w+),\s*(0x[0-9A-Fa-f]+)', open(path).read()):
        names[m.group(1)[len('SIG_CD_'):]] = int(m.group(2), 16)
    return names


def unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode('latin-1', 'replace')
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = raw[i + 1]
            if n == ord('x') and i + 3 < len(raw) + 1:
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({ord('n'): 10, ord('t'): 9, ord('r'): 13, ord('0'): 0}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


class Record:
    def __init__(self, number, sig, fields, text):
        self.number = number
        self.sig = sig
        self.fields = fields
        self.text = text

    def num(self, name):
        v = self.fields.get(name, '0')
        try:
            return int(v, 0)
        except ValueError:
            return 0


def read_records(qvdb, path, names):
    out = subprocess.run([qvdb, 'cd', 'decode', path], capture_output=True, check=True).stdout
    records = []
    for line in out.decode('latin-1').splitlines():
        if not line.strip():
            continue
        name = line.split(None, 1)[0]
        fields, text = {}, None
        if name == 'RAW':
            b = bytes.fromhex(line.split()[1])
            sig = 0xFF00 | b[0] if len(b) > 1 and b[1] == 0xFF else b[0]
        else:
            sig = names.get(name, -1)
            m = LINE.match(line)
            if m:
                fields = dict(FIELD.findall(m.group(2) or ''))
                if m.group(3) is not None:
                    text = unescape(m.group(3))
            else:
                q = line.find('"')
                if q >= 0:
                    text = unescape(line[q + 1:line.rfind('"')])
                fields = dict(FIELD.findall(line[:q] if q >= 0 else line))
        records.append(Record(len(records) + 1, sig, fields, text))
    return records


class Item:
    """The records with the walk's nesting: the table depth after each
    record and the signature the innermost open BEGIN group names."""

    def __init__(self, records, s):
        self.r = records
        self.s = s
        self.depth = []
        depth, pre = 0, False
        for rec in records:
            sig = rec.sig
            if sig == s['BEGIN'] and rec.num('Signature') == s['PRETABLEBEGIN']:
                pre = True
                depth += 1
            elif sig == s['PRETABLEBEGIN']:
                if not pre:
                    pre = True
                    depth += 1
            elif sig in (s['TABLEBEGIN'], s['NESTEDTABLEBEGIN']):
                if not pre:
                    depth += 1
            elif sig in (s['TABLECELL'], s['NESTEDTABLECELL']):
                pre = False
            elif sig in (s['TABLEEND'], s['NESTEDTABLEEND']):
                if depth >= 1:
                    depth -= 1
            self.depth.append(depth)
            if sig in (s['TABLEBEGIN'], s['NESTEDTABLEBEGIN']):
                pre = False

    def is_cell(self, i):
        return self.r[i].sig in (self.s['TABLECELL'], self.s['NESTEDTABLECELL'])

    def is_table_end(self, i):
        return self.r[i].sig in (self.s['TABLEEND'], self.s['NESTEDTABLEEND'])

    def tables(self):
        """Top-level tables: [start, end] indexes (end None when open)."""
        spans, open_at = [], None
        for i, rec in enumerate(self.r):
            before = self.depth[i - 1] if i > 0 else 0
            if open_at is None and before == 0 and self.depth[i] == 1 and not self.is_table_end(i):
                open_at = i
            elif open_at is not None and self.depth[i] == 0:
                spans.append([open_at, i])
                open_at = None
        if open_at is not None:
            spans.append([open_at, None])
        return spans


def span(targets):
    """[first, last] record numbers of a list of (first, last) indexes."""
    if not targets:
        return [0, 0]
    return [targets[0][0] + 1, targets[-1][1] + 1]


def cell_targets(item, table, kind, number, first_only):
    """Row or Column targets of number inside the table span."""
    start, end = table
    end = len(item.r) - 1 if end is None else end
    targets, open_at, current = [], None, None
    for i in range(start, end + 1):
        d = item.depth[i]
        cell = item.is_cell(i)
        if open_at is not None:
            same_row = kind == 'Row' and cell and d == 1 and item.r[i].num('Row') + 1 == current
            if d < 1 or (cell and d == 1 and not same_row):
                targets.append((open_at, i - 1))
                open_at = None
                if first_only:
                    return targets
            else:
                continue
        if cell and d == 1:
            n = item.r[i].num('Row' if kind == 'Row' else 'Column') + 1
            if n == number:
                open_at, current = i, n
    if open_at is not None:
        targets.append((open_at, end))
    return targets


class Paragraphs:
    """The paragraphs of the item and their kinds."""

    def __init__(self, item):
        self.item = item
        s = item.s
        self.frame = {s['PARAGRAPH'], s['PABREFERENCE'], s['PABDEFINITION'], s['PABHIDE'],
                      s['STYLENAME'], s['PABFORMREF'], s['LARGE_PARAGRAPH']}
        self.definitions = {}
        for rec in item.r:
            if rec.sig == s['PABDEFINITION']:
                self.definitions.setdefault(rec.num('PABID'), rec)
        # The first paragraph still open (no content yet), after each record.
        self.first_open = []
        state = False
        for i, rec in enumerate(item.r):
            if i == 0:
                state = rec.sig != s['PARAGRAPH']
            if rec.sig not in self.frame:
                state = False
            self.first_open.append(state)

    def breaks(self, i):
        s = self.item.s
        return self.item.r[i].sig in (s['PARAGRAPH'], s['TABLEBEGIN'], s['NESTEDTABLEBEGIN'],
                                      s['TABLECELL'], s['NESTEDTABLECELL'], s['TABLEEND'],
                                      s['NESTEDTABLEEND'], s['PRETABLEBEGIN'])

    def definition_flags(self, i):
        s, r = self.item.s, self.item.r
        for j in range(i, len(r)):
            if j != i and self.breaks(j):
                return 0
            if r[j].sig == s['PABDEFINITION']:
                return r[j].num('Flags')
            if r[j].sig == s['PABREFERENCE']:
                pid = r[j].num('PABID')
                for k in range(j - 1, i - 1, -1):
                    if r[k].sig == s['PABDEFINITION'] and r[k].num('PABID') == pid:
                        return r[k].num('Flags')
                d = self.definitions.get(pid)
                return d.num('Flags') if d is not None else 0
        return 0

    def holds_text(self, i):
        s, r = self.item.s, self.item.r
        seen = r[i].sig == s['PABREFERENCE']
        # The item's first paragraph may start with its text.
        if r[i].sig in (s['TEXT'], s['BIDI_TEXT']) and r[i].text:
            return True
        for j in range(i + 1, len(r)):
            sig = r[j].sig
            if sig == s['PARAGRAPH']:
                return False
            if sig == s['PABREFERENCE']:
                if seen:
                    return False
                seen = True
                continue
            if sig in (s['TEXT'], s['BIDI_TEXT']) and r[j].text:
                return True
            if self.item.is_cell(j) or self.item.is_table_end(j):
                return False
        return False

    def kind_matches(self, kind, i):
        if kind == 'TextParagraph':
            return self.holds_text(i)
        if kind == 'BulletList':
            return (self.definition_flags(i) & 0x0400) != 0
        return True

    def starts(self, i):
        """Whether record i starts a paragraph (of any kind)."""
        s, r = self.item.s, self.item.r
        if i == 0:
            return True  # the item's first paragraph, whatever it starts with
        prev = r[i - 1].sig
        if r[i].sig == s['PABREFERENCE'] and prev in (s['PARAGRAPH'], s['PABDEFINITION'], s['PABHIDE']):
            return False
        if r[i].sig not in (s['PARAGRAPH'], s['PABREFERENCE']):
            return False
        return not self.first_open[i]

    def ends_before(self, i):
        """Whether an open paragraph is over at record i."""
        s, r = self.item.s, self.item.r
        sig = r[i].sig
        prev = r[i - 1].sig
        if sig == s['PARAGRAPH'] or (sig == s['PABREFERENCE'] and prev not in (
                s['PARAGRAPH'], s['PABDEFINITION'], s['PABHIDE'])):
            return not self.first_open[i]
        announces = sig in (s['TABLEBEGIN'], s['NESTEDTABLEBEGIN'], s['PRETABLEBEGIN']) or (
            sig == s['BEGIN'] and r[i].num('Signature') == s['PRETABLEBEGIN'])
        return announces or self.item.is_cell(i) or self.item.is_table_end(i)

    def instances(self, kind):
        """All paragraphs of the kind, as (first, last) indexes, in order."""
        r = self.item.r
        out, open_at = [], None
        for i in range(len(r)):
            if open_at is not None:
                if not self.ends_before(i):
                    continue
                out.append((open_at, i - 1))
                open_at = None
            if self.starts(i) and self.kind_matches(kind, i):
                open_at = i
        if open_at is not None:
            out.append((open_at, len(r) - 1))
        return out

    def counted(self):
        """Every paragraph start (of any kind) that the count sees, with
        its end when it is open: for scopes that count paragraphs whether
        or not they are selected."""
        return self.instances('Paragraph')


def group_end(item, i):
    """The index of the END that closes the BEGIN group at i (the last
    record when it is never closed)."""
    s, r = item.s, item.r
    depth = 0
    for j in range(i, len(r)):
        if r[j].sig == s['BEGIN']:
            depth += 1
        elif r[j].sig == s['END']:
            depth -= 1
            if depth == 0:
                return j
    return len(r) - 1


def begin_stack_tops(item):
    """The signature the innermost open BEGIN group names, before each
    record's own BEGIN or END is taken into account... after it: as the
    walk sees it when it tests the record."""
    s = item.s
    tops, stack = [], []
    for rec in item.r:
        if rec.sig == s['BEGIN']:
            stack.append(rec.num('Signature'))
        elif rec.sig == s['END'] and stack:
            stack.pop()
        tops.append(stack[-1] if stack else 0)
    return tops


def texts_with(item, needle):
    """Text targets whose text holds needle (any case): a text record, a
    BEGIN group of text, or a text effect with the text it governs."""
    s, r = item.s, item.r
    texts = (s['TEXT'], s['BIDI_TEXT'])
    effects = (s['TEXTEFFECT'], s['BIDI_TEXTEFFECT'])
    tops = begin_stack_tops(item)

    def own_text(i):
        if r[i].sig in texts:
            return r[i]
        for j in range(i + 1, len(r)):
            if r[j].sig in texts:
                return r[j]
            if r[j].sig == s['END'] or (r[j].sig != s['BEGIN'] and r[j].sig not in effects):
                return None
        return None

    out = []
    i = 0
    while i < len(r):
        rec = r[i]
        prev = r[i - 1].sig if i > 0 else 0
        group = rec.sig == s['BEGIN'] and rec.num('Signature') in texts
        is_text = rec.sig in texts or group
        if is_text and prev in effects:
            i += 1
            continue
        if not group and tops[i] in texts + effects:
            i += 1
            continue
        if not (group or rec.sig in texts or rec.sig in effects):
            i += 1
            continue
        own = own_text(i)
        if own is None or own.text is None or needle.lower() not in own.text.lower():
            i += 1
            continue
        if group:
            end = group_end(item, i)
        elif rec.sig in effects:
            # The text it governs: bare, or in a group of text after it.
            end, depth, group_text = len(r) - 1, 0, False
            for j in range(i + 1, len(r)):
                sig = r[j].sig
                if sig == s['BEGIN']:
                    if depth == 0:
                        group_text = r[j].num('Signature') in texts
                    depth += 1
                    if not group_text:
                        end = j - 1
                        break
                    continue
                if sig == s['END']:
                    depth -= 1
                    if depth > 0:
                        continue
                    end = j if depth == 0 and r[j].num('Signature') in texts else j - 1
                    break
                if depth > 0:
                    continue
                end = j if sig in texts else j - 1
                break
        else:
            end = i
        out.append((i, end))
        i = end + 1
    return out


def fields(item, rich_only):
    """Field targets: a field record outside a field group, or a field
    group (BEGIN to END). A rich-text field may be stored as an old
    release's field record."""
    s, r = item.s, item.r
    kinds = (s['FIELD'], s['EXT2_FIELD'], s['EMBEDDEDCTL'])
    field_records = (s['FIELD'], s['FIELD_PRE_36']) if rich_only else (s['FIELD'],)
    tops = begin_stack_tops(item)
    out = []
    i = 0
    while i < len(r):
        rec = r[i]
        if rec.sig == s['BEGIN'] and rec.num('Signature') in kinds:
            if rich_only:
                field = None
                for j in range(i + 1, len(r)):
                    if r[j].sig == s['END']:
                        break
                    if r[j].sig in field_records:
                        field = r[j]
                        break
                if rec.num('Signature') != s['FIELD'] or field is None or \
                        field.num('DataType') not in (1, 25):
                    i += 1
                    continue
            end = group_end(item, i)
            out.append((i, end))
            i = end + 1
            continue
        if (rec.sig in kinds or rec.sig in field_records) and tops[i] not in kinds:
            top_is_field = i > 0 and tops[i] == s['FIELD']
            if not rich_only or (rec.sig in field_records and rec.num('DataType') in (1, 25)
                                 and not top_is_field):
                out.append((i, i))
        i += 1
    return out


def hotspots(item, kinds):
    """Hotspot targets whose hotspot type is one of kinds: from the hotspot
    begin (or the BEGIN group of one) to the end that brings the hotspot
    depth (or the group depth) back below where it began. The walk's
    counting of hotspots: a V4 begin and a begin not right after one add
    one unless the innermost group is a V4 hotspot's, their ends take one
    off under the same rule, groups of hotspots add and take off one."""
    s, r = item.s, item.r
    starts = (s['V4HOTSPOTBEGIN'], s['HOTSPOTBEGIN'], s['V5HOTSPOTBEGIN'],
              s['V6HOTSPOTBEGIN_CONTINUATION'])
    group_begins = (s['V5HOTSPOTBEGIN'], s['HOTSPOTBEGIN'], s['V4HOTSPOTBEGIN'])
    group_ends = (s['V5HOTSPOTEND'], s['HOTSPOTEND'], s['V4HOTSPOTEND'])
    out = []
    stack, hs, layer = [], 0, 0
    opened = None  # (start, kind, saved hotspot, saved groups, saved table, saved layer)
    for i, rec in enumerate(r):
        sig = rec.sig
        prev = r[i - 1].sig if i > 0 else 0
        top = stack[-1] if stack else 0
        if sig == s['BEGIN']:
            named = rec.num('Signature')
            stack.append(named)
            if named in group_begins:
                hs += 1
            if named == s['LAYER']:
                layer += 1
        elif sig == s['END']:
            named = rec.num('Signature')
            if stack:
                stack.pop()
            if named in group_ends:
                hs -= 1
            if named == s['LAYER']:
                layer -= 1
        elif sig == s['HOTSPOTBEGIN'] and prev == s['V4HOTSPOTBEGIN']:
            pass
        elif sig in (s['HOTSPOTBEGIN'], s['V4HOTSPOTBEGIN']):
            if top != s['V4HOTSPOTBEGIN']:
                hs += 1
        elif sig in (s['V4HOTSPOTEND'], s['HOTSPOTEND']):
            if top != s['V4HOTSPOTBEGIN']:
                hs -= 1
        table = item.depth[i]
        if opened is not None:
            start, how, sh, sg, st, sl = opened
            below_t, below_h, below_g, below_l = table < st, hs < sh, len(stack) < sg, layer < sl
            if below_t or below_h or below_g or below_l:
                own = (how == 'hotspot' and below_h and not below_t and not below_g) or \
                      (how == 'group' and below_g and not below_t)
                if own:
                    out.append((start, i))
                    opened = None
                    continue
                out.append((start, i - 1))
                opened = None
            else:
                continue
        # Does the record start a hotspot of the kinds?
        if sig == s['HOTSPOTBEGIN'] and prev == s['V4HOTSPOTBEGIN']:
            continue
        if sig == s['BEGIN']:
            named = rec.num('Signature')
            if named not in starts:
                continue
            tested = r[i + 1] if i + 1 < len(r) else None
            for j in range(i + 1, len(r)):
                if r[j].sig == named:
                    tested = r[j]
                    break
                if r[j].sig in (s['BEGIN'], s['END']):
                    break
            if tested is None or tested.sig not in starts or tested.num('Type') not in kinds:
                continue
            opened = (i, 'group', hs, len(stack), table, layer)
            continue
        if top in starts or sig not in starts or rec.num('Type') not in kinds:
            continue
        opened = (i, 'hotspot', hs, len(stack), table, layer)
    if opened is not None:
        out.append((opened[0], len(r) - 1))
    return out


def page_breaks(item, paragraphs):
    s = item.s
    return [(i, i) for i, rec in enumerate(item.r)
            if rec.sig == s['PARAGRAPH'] and paragraphs.definition_flags(i) & 1]


def inside_table(item, table):
    start, end = table
    last = len(item.r) if end is None else end
    s = item.s
    keep = [i for i in range(start + 1, last)
            if not ((item.is_cell(i) or item.r[i].sig == s['CELLBACKGROUND']) and item.depth[i] == 1)]
    return [(keep[0], keep[-1])] if keep else []


def read(qvdb, path, s):
    item = Item(read_records(qvdb, path, s), s)
    n = len(item.r)
    tables = item.tables()
    paragraphs = Paragraphs(item)
    targets = {}
    targets['Table *'] = span([(a, b if b is not None else n - 1) for a, b in tables])
    table1 = tables[0] if tables else None
    targets['Table 1; Row 2'] = span(cell_targets(item, table1, 'Row', 2, True)) if table1 else [0, 0]
    columns = []
    for t in tables:
        columns += cell_targets(item, t, 'Column', 2, False)
    targets['Table *; Column 2'] = span(columns)
    targets['Inside Table 1'] = span(inside_table(item, table1)) if table1 else [0, 0]
    if table1 is None:
        targets['Before Table 1'] = [1, n] if n else [0, 0]
        targets['After Table 1'] = [0, 0]
    else:
        targets['Before Table 1'] = [1, table1[0]] if table1[0] > 0 else [0, 0]
        end = table1[1]
        targets['After Table 1'] = [end + 2, n] if end is not None and end + 1 < n else [0, 0]
    targets['Field *'] = span(fields(item, False))
    targets['Section *'] = span(hotspots(item, (12, 7, 13)))
    targets['Button *'] = span(hotspots(item, (3,)))
    targets['RTField *'] = span(fields(item, True))
    targets['PageBreak *'] = span(page_breaks(item, paragraphs))
    all_paragraphs = paragraphs.instances('Paragraph')
    targets['Paragraph *'] = span(all_paragraphs)
    targets['TextParagraph *'] = span(paragraphs.instances('TextParagraph'))
    targets['BulletList *'] = span(paragraphs.instances('BulletList'))
    subject = texts_with(item, b'subject')
    # Without an index a level selects its first instance.
    targets["Text Substr 'Subject'"] = span(subject[:1])
    if len(all_paragraphs) >= 3:
        third = all_paragraphs[2]
        targets['Ends With Paragraph 3'] = [1, third[1] + 1]
    else:
        targets['Ends With Paragraph 3'] = [1, n] if n else [0, 0]
    counts = {
        'Table': len(tables),
        'Paragraph': len(all_paragraphs),
        'TextParagraph': len(paragraphs.instances('TextParagraph')),
        'BulletList': len(paragraphs.instances('BulletList')),
        'PageBreak': len(page_breaks(item, paragraphs)),
        'Field': len(fields(item, False)),
        'Section': len(hotspots(item, (12, 7, 13))),
        'Button': len(hotspots(item, (3,))),
        'RTField': len(fields(item, True)),
        "Text Substr 'Subject'": len(subject),
    }
    # Text statistics of the whole item and of table 1: bytes of text, and
    # words (an ASCII letter or digit after a byte that is none, counted
    # afresh in each text record).
    def statistics(first, last):
        size = words = 0
        for rec in item.r[first:last + 1]:
            if rec.sig not in (s['TEXT'], s['BIDI_TEXT']) or rec.text is None:
                continue
            size += len(rec.text)
            inside = False
            for byte in rec.text:
                word = chr(byte).isascii() and chr(byte).isalnum()
                if word and not inside:
                    words += 1
                inside = word
        return [size, words]

    counts['Everything: bytes and words'] = statistics(0, n - 1)
    if table1:
        counts['Table 1: bytes and words'] = statistics(table1[0], n - 1 if table1[1] is None else table1[1])
    if table1:
        rows = {item.r[i].num('Row') + 1 for i in range(table1[0], (table1[1] or n - 1) + 1)
                if item.is_cell(i) and item.depth[i] == 1}
        cols = {item.r[i].num('Column') + 1 for i in range(table1[0], (table1[1] or n - 1) + 1)
                if item.is_cell(i) and item.depth[i] == 1}
        k = 0
        while k + 1 in rows:
            k += 1
        counts['Table 1: Row'] = k
        k = 0
        while k + 1 in cols:
            k += 1
        counts['Table 1: Column'] = k
    return {'records': n, 'targets': targets, 'counts': counts}


def main():
    qvdb, signatures = sys.argv[1], sys.argv[2]
    s = signature_names(signatures)
    print(json.dumps([read(qvdb, path, s) for path in sys.argv[3:]]))


if __name__ == '__main__':
    main()
