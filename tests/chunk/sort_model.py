"""A model of the row sort, in Python, over stored records.

    sort_model.py DIR

For every DIR/NAME.before.cd beside a DIR/NAME.after.cd, NAME being
b<body>_t<table>_c<column>_h<title>_o<order> (order 0 text, 1 reverse text,
2 numeric, 3 reverse numeric; title 1: rows numbered 0 stay in front, in
their order, without a key), optionally followed by _s<column>_p<order>: a
secondary key, sorted by first (the primary sort then keeps the order of
rows of equal primary keys), reads the rows of the table-th top-level table
of both: a row starts at a cell of column 0 at the table's own depth and
runs to the next such cell or the table's end; its key is its first
non-empty text (of its cells in the column, 0-based, when column is not 0;
text of tables nested in such a cell counts) cut at 1,023 bytes; its text
is all its texts joined by "|". Prints a JSON object: NAME -> {"expected":
the before rows' texts sorted by their keys (a stable sort; fewer than two
rows, or no key: the rows as they were), "before" and "got": the before
and after rows' texts, "modelled": whether the keys fall within the model}.

Numeric keys read as the sort reads them: leading blanks, a sign, digits
with a point, an exponent; anything else reads 0. Text keys compare as the
root collation at primary strength compares text of ASCII letters, digits
and spaces (space, then digits by value, then letters regardless of case);
a key with any other byte is outside the model.
"""
import functools
import json
import os
import re
import sys

TABLE_BEGINS, TABLE_ENDS, CELLS, TEXT = {0xA3, 0xCF}, {0xA5, 0xD1}, {0xA4, 0xD0}, 0xFF85
KEY_LIMIT = 1023


def stored_records(data):
    at = 0
    while at + 2 <= len(data):
        low, high = data[at], data[at + 1]
        if high == 0xFF:
            length, header = int.from_bytes(data[at + 2:at + 4], "little"), 4
        elif high == 0:
            length, header = int.from_bytes(data[at + 2:at + 6], "little"), 6
        else:
            length, header = high, 2
        if length < header or at + length > len(data):
            return
        yield (low | high << 8 if high in (0, 0xFF) else low), data[at:at + length]
        at += length + (length & 1)


def rows_of(data, table, column):
    """(key, text) of each row of the table-th top-level table."""
    depth, seen, rows, own_column = 0, 0, [], 0
    inside = False
    for sig, record in stored_records(data):
        if sig in TABLE_BEGINS:
            depth += 1
            if depth == 1:
                seen += 1
                inside = seen == table
            continue
        if sig in TABLE_ENDS:
            depth -= 1
            if depth == 0 and inside:
                break
            continue
        if not inside:
            continue
        if sig in CELLS and depth == 1 and len(record) > 3:
            own_column = record[3]
            if own_column == 0:
                rows.append({"key": None, "texts": [], "row": record[2]})
        elif sig == TEXT and rows and len(record) > 8:
            text = record[8:]
            rows[-1]["texts"].append(text.decode("latin-1"))
            if rows[-1]["key"] is None and (column == 0 or own_column == column):
                rows[-1]["key"] = text[:KEY_LIMIT]
    return [(r["key"] or b"", "|".join(r["texts"]), r["row"]) for r in rows]


def number(key):
    s = key.decode("latin-1")
    i, n = 0, len(s)
    digit = lambda c: "0" <= c <= "9"
    while i < n and (s[i] == " " or "\t" <= s[i] <= "\r"):
        i += 1
    negative = False
    if i < n and s[i] in "+-":
        negative = s[i] == "-"
        i += 1
    start, digits = i, False
    while i < n and digit(s[i]):
        i, digits = i + 1, True
    if i < n and s[i] == ".":
        q, fraction = i + 1, False
        while q < n and digit(s[q]):
            q, fraction = q + 1, True
        if digits or fraction:
            i = q
        digits = digits or fraction
    if not digits:
        return 0.0
    if i < n and s[i] in "eE":
        q = i + 1
        if q < n and s[q] in "+-":
            q += 1
        if q < n and digit(s[q]):
            while q < n and digit(s[q]):
                q += 1
            i = q
    value = float(s[start:i])
    return -value if negative else value


def collation(key):
    """Primary weights: space, digits, letters; None outside the model."""
    weights = []
    for b in key:
        c = chr(b)
        if c == " ":
            weights.append(0)
        elif "0" <= c <= "9":
            weights.append(1 + ord(c) - ord("0"))
        elif c.isascii() and c.isalpha():
            weights.append(11 + ord(c.lower()) - ord("a"))
        else:
            return None
    return tuple(weights)


def expected(rows, order, title):
    """The rows' texts in sorted order and whether the keys are modelled."""
    order_of, modelled = sorted_order(rows, order, title)
    return [rows[i][1] for i in order_of], modelled


def sorted_order(rows, order, title):
    """The rows' indexes in sorted order, and whether the keys are modelled."""
    leading = [i for i, (key, text, row) in enumerate(rows) if title and row == 0]
    rest = [(key, i) for i, (key, text, row) in enumerate(rows) if not (title and row == 0)]
    if len(rows) < 2 or all(key == b"" for key, _ in rest):
        return list(range(len(rows))), True
    if order >= 2:
        keyed = [(number(key), text) for key, text in rest]
    else:
        keyed = [(collation(key), text) for key, text in rest]
        if any(k is None for k, _ in keyed):
            return [], False
    # A stable sort; the reverse orders compare the other way, ties still
    # in input order.
    indexed = list(enumerate(keyed))
    if order in (1, 3):
        def compare(a, b):
            if a[1][0] != b[1][0]:
                return -1 if a[1][0] > b[1][0] else 1
            return -1 if a[0] < b[0] else 1
        indexed.sort(key=functools.cmp_to_key(compare))
    else:
        indexed.sort(key=lambda e: e[1][0])
    return leading + [text for _, (_, text) in indexed], True


def main():
    folder = sys.argv[1]
    result = {}
    for name in sorted(os.listdir(folder)):
        match = re.fullmatch(
            r"(b\d+_t(\d+)_c(\d+)_h(\d)_o(\d)(?:_s(\d+)_p(\d))?)\.before\.cd", name)
        if not match:
            continue
        stem = match.group(1)
        table, column, title, order = (int(match.group(k)) for k in range(2, 6))
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        before = rows_of(data, table, column)
        with open(os.path.join(folder, stem + ".after.cd"), "rb") as f:
            after = rows_of(f.read(), table, column)
        rows, modelled = before, True
        if match.group(6) is not None:
            secondary = rows_of(data, table, int(match.group(6)))
            first, modelled = sorted_order(secondary, int(match.group(7)), title)
            rows = [before[i] for i in first] if modelled else before
        want, primary_modelled = expected(rows, order, title)
        modelled = modelled and primary_modelled
        result[stem] = {"before": [row[1] for row in before], "expected": want,
                        "got": [row[1] for row in after], "modelled": modelled}
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
