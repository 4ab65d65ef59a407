"""A small model of the chunk-call substitution of the data exports.

Usage: substitution_model.py CASES
CASES is a JSON file holding a list of cases, each with "text", "capacity",
"escape" and "plain" (booleans), "texts" (property name -> text value) and
"numbers" (property name -> number). Texts are given as latin-1 strings
(one character a byte). Prints the list of results, each the text after
@ChunkStr(name) and @ChunkNum(name) calls are replaced, as latin-1 strings.

The rules: a call is "@ChunkStr(" or "@ChunkNum(" in any case with at least
11 characters of the text from its "@"; its name runs to the next ")"; a
call without a name or without ")" is left as it is and the scan goes on
after its "("; a name of more than 63 characters names the property by its
first 63 and the rest stays. @ChunkNum writes the number as "%g";
@ChunkStr the escaped text between two double quotes, both quotes always
kept. The text never grows past capacity - 1 characters and a value is cut
at a whole escape unit.
"""
import json
import sys


def unit(c, escape, plain, literal):
    if not escape:
        if c == 0:
            return b"\n"
        if literal and c in (0x22, 0x5C):
            return b"\\" + bytes([c])
        return bytes([c])
    if c in (0, 10):
        return b"\\\\n" if plain else b"<br>"
    if c == 9:
        return b"\\\\t"
    if c in (1, 2, 3, 4, 5, 6, 7, 8, 12, 13):
        return b""
    if c in (0x22, 0x2F, 0x5C):
        return b"\\" + bytes([c])
    return bytes([c])


def escaped(value, escape, plain, literal, room):
    out = b""
    for c in value:
        u = unit(c, escape, plain, literal)
        if len(out) + len(u) > room:
            break
        out += u
    return out


def resolve(text, capacity, texts, numbers, escape, plain):
    last = capacity - 1
    if len(text) >= capacity:
        return text
    i = 0
    while i < len(text) and len(text) < last:
        head = text[i:i + 10].lower()
        if head not in (b"@chunkstr(", b"@chunknum(") or len(text) - i < 11:
            i += 1
            continue
        close = text.find(b")", i + 10)
        if close < 0 or close == i + 10:
            i += 10
            continue
        name = text[i + 10:close]
        whole = len(name) <= 63
        name = name[:63]
        text = text[:i] + text[i + 10 + len(name) + (1 if whole else 0):]
        key = name.decode("latin-1")
        if head == b"@chunknum(":
            inserted = (b"%g" % numbers.get(key, 0))[:last - len(text)]
        elif last - len(text) >= 2:
            value = texts.get(key, "").encode("latin-1")
            inserted = b'"' + escaped(value, escape, plain, True, last - len(text) - 2) + b'"'
        else:
            inserted = b""
        text = text[:i] + inserted + text[i:]
        if len(text) >= last:
            break
        i += len(inserted)
    return text


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    out = []
    for c in cases:
        out.append(resolve(c["text"].encode("latin-1"), c["capacity"], c["texts"], c["numbers"], c["escape"],
                           c["plain"]).decode("latin-1"))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
