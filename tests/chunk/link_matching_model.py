#!/usr/bin/env python3
"""A model of what a link-matching run makes of a body, kept apart from the
engine, and a reader of the pages the engine rendered after each run.

Usage: link_matching_model.py DIR
DIR/cases.json: {
  "docs": the key documents in the view's order, each {"unid": its universal
          id, "tag": its name, "value": the reference item as text (list
          entries joined by the grave accent), "props": what the properties
          formula gives on it, "detail": the text of its rich-text item the
          plain-field runs copy in},
  "runs": [{"file": the stored body bytes in DIR, "page": the page rendered
          after the run (absent: not read), "before": the page of the body
          before any run, "mode": 2386 or 2801 to 2806, "value": "" (none),
          "expr" (an expression) or "field" (an item name: the document's
          rich text copied in), "result": what the expression gives on a
          document ("%s" its tag), "options": the option text (not read
          with "props"), "props": true when the options are a properties
          formula, "pieces": the chunk's SearchWordBoundaries, "item": true
          for the item's LinkMatching}]}
Prints one JSON list, per run in order: {
  "text": the hex of every text record's characters after the run, in order,
  "passes": how many passes acted,
  "keywords": the keyword list (keyword mode; hex),
  "model": what the page should show that the run made: "links" [unid,
           text], "urls" [href, text], "popups" [text, value], "highlights"
           [text, "red bold" or "blue underline"], each in order, and
           "text", the page's text,
  "page": the same lists as html5lib and tinycss2 read them from the page,
          less what the page of the body before the run already showed}
Texts are compared without white space, as a page shows them. Only text
records the page of the body shows count for the page (the renderer leaves
some parts out); a highlight shows in the run's font with the link font's
colour and attribute, unless the colour record of the run's wrapper, which
each piece keeps, gives another colour.

The scan, per text record of the body outside a link or popup: keys come
from each document's value, split at grave accents when the value holds at
least MinLength characters; a piece cut to 80 characters without trailing
blanks is a key when it keeps MinLength characters (and, with
SearchWordBoundaries, begins and ends with a letter or digit). Keys are
tried in table order; each key starts at the first word of the record that
begins with its first letter (any position once a match has been made in
the record), or at the emitted-up-to point when it does not begin with a
letter; it is compared without regard to case; an equal text that fails the
kind's boundary rule ends the key for this record. An accepted occurrence is
replaced by the mode's output, whose pieces are not searched again; the
text around it becomes records of its own that the next pass searches. A
pass follows while one acted, at most 50, and only one with single match or
in keyword mode.
"""
import collections
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_records import records  # noqa: E402

TEXT = 0xFF85
BEGIN, END, COLOR = 0x00DD, 0x00DE, 0x00D2
HOTSPOT_BEGINS = (0xFFA9, 0xFFAD)
HOTSPOT_ENDS = (0x00AA, 0x00AE)
LINK_RESOURCES = (0xFF5A, 0xFF71, 0xFF78, 0xFFF6)
KEY_LIMIT = 80
PASS_LIMIT = 50
KEYWORD_FULL = 64906
KEYWORD_ROOM = 65341

WHOLE, STARTS, ENDS, SUBSTR = 1, 2, 3, 4
LINK, APPEND, HIGHLIGHT, INSERT, KEYWORD, POPUP, REPLACE = (2386, 2801, 2802, 2803, 2804,
                                                            2805, 2806)


def letter(b):
    return 65 <= b <= 90 or 97 <= b <= 122


def alnum(b):
    return letter(b) or 48 <= b <= 57


def lower(b):
    return b + 32 if 65 <= b <= 90 else b


def option(text, key):
    """The value of Key= in an option string, None when absent."""
    if text is None:
        return None
    low = text.lower()
    at = low.find(key.lower())
    while at > 0 and text[at - 1] != " ":
        at = low.find(key.lower(), at + 1)
    if at < 0:
        return None
    value = text[at + len(key):]
    if value[:1] in ("'", '"', "|", "~"):
        end = value.find(value[0], 1)
        return value[1:end] if end >= 0 else value[1:]
    return value.split(" ", 1)[0]


def squeeze(text):
    return "".join(text.split())


class Table:
    """The keys of the documents, in table order: (key bytes, document)."""

    def __init__(self, docs, min_length, pieces, trim):
        self.keys = []
        blanks = b" \t\n" if trim else b""
        for doc in docs:
            value = doc["value"].encode("latin-1").rstrip(blanks)
            if len(value) < min_length:
                continue
            for piece in value.split(b"`"):
                piece = piece[:KEY_LIMIT].rstrip(blanks)
                if len(piece) < min_length:
                    continue
                if pieces and not (alnum(piece[0]) and alnum(piece[-1])):
                    continue
                self.keys.append((piece, doc))
        self.shortest = min((len(k) for k, _ in self.keys), default=0)
        self.matched = [False] * len(self.keys)


class Run:
    def __init__(self, run, docs):
        self.mode = run["mode"]
        self.value = run["value"]
        self.result = run.get("result", "")
        self.props = run.get("props", False)
        options = "" if self.props else run["options"]
        self.options = options
        n = option(options, "MinLength=")
        digits = ""
        for c in (n or ""):
            if not c.isdigit():
                break
            digits += c
        length = 3 if n is None else int(digits or "0")
        length = 1 if length == 0 else 3 if length >= 133 else length
        # The item's own LinkMatching keeps trailing blanks of values and
        # keys, and reads ReplaceExtra= without MatchText= too.
        item = run.get("item", False)
        self.table = Table(docs, length, run.get("pieces", 0), not item)
        kind = option(options, "MatchText=")
        self.kind = WHOLE
        if kind is not None:
            low = kind.lower()
            self.kind = (STARTS if low[:6] == "starts" else ENDS if low[:4] == "ends" else
                         SUBSTR if low[:6] == "substr" else WHOLE)
        self.extend = ((kind is not None or item) and
                       (option(options, "ReplaceExtra=") or "").lower() == "yes")
        # Keyword mode matches each key once whatever the option says.
        single = option(options, "SingleMatch=") or ""
        self.single = single.lower() == "yes" or self.mode == KEYWORD
        self.match_font = option(options, "MatchFont=")
        self.keywords = b""

    def font_matches(self, font):
        if not self.match_font:
            return True
        if self.match_font.lower() == "+bold":
            return (font >> 8) & 1 == 1
        raise ValueError("the model reads MatchFont=+Bold only")

    def output(self, text, doc):
        """The pieces an accepted occurrence becomes: (text, marked, what
        the page shows of it: (kind, entry) or None)."""
        props = doc["props"] if self.props else self.options
        props = props or None
        result = (self.result.replace("%s", doc["tag"]).encode("latin-1") if self.value else
                  text)
        shown = squeeze(text.decode("latin-1"))
        if self.mode == KEYWORD:
            if len(self.keywords) < KEYWORD_FULL:
                separator = b""
                if self.keywords:
                    sep = option(props, "Separator=")
                    separator = (sep if sep is not None else ",").encode("latin-1")
                if len(self.keywords) + len(separator) + len(result) <= KEYWORD_ROOM:
                    self.keywords += separator + result
            return [(text, False, None)]
        if self.mode in (LINK, POPUP):
            if not self.value:
                return [(text, True, ("links", [doc["unid"], shown]))]
            hotspot = "POPUP" if self.mode == POPUP else (option(props, "Hotspot=") or "URL")
            if hotspot.lower() == "url":
                return [(text, True, ("urls", [result.decode("latin-1"), shown]))]
            return [(text, True, ("popups", [shown, result.decode("latin-1")]))]
        if self.mode == HIGHLIGHT:
            return [(result, True, ("highlights", [squeeze(result.decode("latin-1"))]))]
        value = (doc["detail"].encode("latin-1") if self.value == "field" else result)
        if self.mode == APPEND:
            return [(text, True, None), (value, True, None)]
        if self.mode == INSERT:
            return [(value, True, None), (text, True, None)]
        return [(value, True, None)]

    def scan(self, text):
        """One record's pieces after a pass; None when nothing was accepted."""
        t = self.table
        n_all = len(text)
        out = []
        split = False
        first = {}
        limit = n_all - t.shortest
        for p in range(0, limit + 1):
            b = text[p]
            if letter(b) and (p == 0 or not letter(text[p - 1])):
                first.setdefault(lower(b), p)
        done = 0  # the emitted-up-to point
        for k, (key, doc) in enumerate(t.keys):
            if done >= n_all:
                break
            c = key[0]
            if letter(c) and lower(c) not in first:
                continue
            if t.matched[k] and self.single:
                continue
            n = len(key)
            if done + n > n_all or n < 2:
                continue
            s = first[lower(c)] if letter(c) else done
            low_key = key.lower()
            while s + n <= n_all:
                if t.matched[k] and self.single:
                    break
                if text[s:s + n].lower() != low_key:
                    s += 1
                    continue
                at, length = s, n
                if self.kind == STARTS:
                    if at > 0 and letter(text[at - 1]):
                        break
                    if self.extend:
                        while at + length < n_all and letter(text[at + length]):
                            length += 1
                elif self.kind == ENDS:
                    if at + length < n_all and letter(text[at + length]):
                        break
                    if self.extend:
                        while at > done and letter(text[at - 1]):
                            at -= 1
                            length += 1
                elif self.kind != SUBSTR:
                    if at + length < n_all and letter(text[at + length]):
                        break
                    if at > 0 and letter(text[at - 1]):
                        break
                if done < at:
                    out.append((text[done:at], False, None))
                out.extend(self.output(text[at:at + length], doc))
                t.matched[k] = True
                s = at + length
                done = s
                split = True
                first = {}
                for p in range(done, limit + 1):
                    b = text[p]
                    if letter(b):
                        first.setdefault(lower(b), p)
        if not split:
            return None
        if done < n_all:
            out.append((text[done:], False, None))
        return out


def font_style(font, rgb, added=0):
    """The highlight style text of a font id shows, or None: red with bold
    (0x01 of the attributes, the second byte), or blue with underline
    (0x04). The colour is the font's (third byte: 2 red, 4 blue) unless a
    colour record of the run's wrapper gives one."""
    attributes = ((font >> 8) & 0xFF) | added
    if rgb is not None:
        colour = {(255, 0, 0): 2, (0, 0, 255): 4}.get(rgb, 0)
    else:
        colour = (font >> 16) & 0xFF
    if colour == 2 and attributes & 0x01:
        return "red bold"
    if colour == 4 and attributes & 0x04:
        return "blue underline"
    return None


def body_records(data):
    """Each text record: [its pieces [(text, marked, what the page shows of
    it)], font id, whether it is searched (outside a URL link or popup), the
    colour its wrapper's colour record gives (None when none)]."""
    out = []
    in_link = in_popup = False
    wrapped = None  # the text records of the open text run wrapper
    for sig, raw in records(data):
        if sig == BEGIN and len(raw) >= 6 and raw[4:6] == b"\x85\xff":
            wrapped = []
        elif sig == END:
            wrapped = None
        elif sig == COLOR and wrapped is not None and len(raw) >= 7 and raw[2] & 1:
            for rec in wrapped:
                rec[3] = (raw[4], raw[5], raw[6])
        elif sig in HOTSPOT_BEGINS and len(raw) >= 6:
            kind = raw[4] | (raw[5] << 8)
            in_link = in_link or kind == 11
            in_popup = in_popup or kind in (1, 22)
        elif sig in LINK_RESOURCES and len(raw) >= 6:
            in_link = in_link or (raw[4] | (raw[5] << 8)) in (1, 2)
        elif sig in HOTSPOT_ENDS:
            in_link = in_popup = False
        elif sig == TEXT and len(raw) >= 8:
            font = int.from_bytes(raw[4:8], "little")
            out.append([[(raw[8:], False, None)], font, not in_link and not in_popup, None])
            if wrapped is not None:
                wrapped.append(out[-1])
    return out


def model(data, run, page_text=None):
    body = body_records(data)
    shown = shown_records(body, page_text)
    originals = [rec[0][0][0] for rec in body]
    passes = 0
    acted_passes = 0
    while passes < PASS_LIMIT:
        passes += 1
        acted = False
        for rec in body:
            pieces, font, searched, _ = rec
            if not searched or not run.table.keys or not run.font_matches(font):
                continue
            after = []
            for piece in pieces:
                text, marked, _ = piece
                made = None
                if not marked and len(text) >= run.table.shortest:
                    made = run.scan(text)
                if made is None:
                    after.append(piece)
                else:
                    acted = True
                    after.extend(made)
            if run.mode != KEYWORD:
                rec[0] = after
        if acted:
            acted_passes += 1
        if not acted or run.single or run.mode == KEYWORD:
            break
    after = b"".join(piece[0] for rec in body for piece in rec[0])
    page = {"links": [], "urls": [], "popups": [], "highlights": []}
    for rec, found in zip(body, shown):
        if found < 0:
            continue
        pieces, font, _, rgb = rec
        styled = font_style(font, rgb) if len(pieces) > 1 else None
        # Highlights: the run's font with the link font's colour and
        # attribute (red and bold; blue and underlined with a value
        # formula), unless the wrapper's colour record overrides it.
        lit = font_style((font & ~0x00FF0000) | ((4 if run.value else 2) << 16), rgb,
                         0x04 if run.value else 0x01)
        if run.mode == HIGHLIGHT and styled is not None and styled == lit:
            continue  # the page joins the pieces into the run as it was
        for text, marked, made in pieces:
            if made is not None and made[0] == "highlights":
                if lit is not None:
                    page["highlights"].append(made[1] + [lit])
            elif made is not None:
                page[made[0]].append(made[1])
            elif styled and not marked and squeeze(text.decode("latin-1")):
                # The text around a match keeps its run's font: a run
                # that was red and bold, or blue and underlined, shows
                # as pieces of that style.
                page["highlights"].append([squeeze(text.decode("latin-1")), styled])
    if page_text is not None:
        page["text"] = page_text_after(body, originals, shown, page_text)
    return {"text": after.hex(), "passes": acted_passes, "keywords": run.keywords.hex(),
            "model": page}


def shown_records(body, page_text):
    """Per text record where the page of the body shows it: the place of its
    text (without white space) in the page's text, found in record order,
    or -1; 0 for all when no page was read. The renderer leaves out some
    parts of a body (layers, hidden paragraphs), and what a run makes there
    is not shown."""
    if page_text is None:
        return [0] * len(body)
    out = []
    at = 0
    for rec in body:
        text = squeeze(rec[0][0][0].decode("latin-1"))
        found = page_text.find(text, at) if text else -1
        out.append(found)
        if found >= 0:
            at = found + len(text)
    return out


def page_text_after(body, originals, shown, page_text):
    """The page's text after the run: the page of the body before it, each
    shown record's text replaced by what the run left of it."""
    out = []
    at = 0
    for rec, original, found in zip(body, originals, shown):
        if found < 0:
            continue
        out.append(page_text[at:found])
        out.append(squeeze(b"".join(piece[0] for piece in rec[0]).decode("latin-1")))
        at = found + len(squeeze(original.decode("latin-1")))
    out.append(page_text[at:])
    return "".join(out)


NS = "{http://www.w3.org/1999/xhtml}"


def text_of(node):
    """A page element's text, script and style left out."""
    parts = [node.text or ""]
    for child in node:
        if child.tag not in (NS + "script", NS + "style"):
            parts.append(text_of(child))
        parts.append(child.tail or "")
    return "".join(parts)


def read_page(path, unids):
    """What a page shows that a run can make, as model() lists it, and the
    text of its body without white space."""
    import html5lib
    import tinycss2

    def style_of(node):
        out = {}
        for d in tinycss2.parse_declaration_list(node.get("style") or "", skip_whitespace=True,
                                                 skip_comments=True):
            if d.type == "declaration":
                out[d.lower_name] = tinycss2.serialize(d.value).strip().lower().replace(" ", "")
        return out

    with open(path, "rb") as f:
        root = html5lib.HTMLParser(strict=False).parse(f.read())
    page = {"links": [], "urls": [], "popups": [], "highlights": []}

    def walk(node, in_hotspot):
        tag = node.tag.replace(NS, "") if isinstance(node.tag, str) else ""
        if tag in ("script", "style"):
            return
        href = node.get("href")
        if tag == "a" and href is not None:
            unid = next((u for u in unids if u.lower() in href.lower()), None)
            if unid is not None:
                page["links"].append([unid, squeeze(text_of(node))])
            elif href.startswith("http://keys.example/"):
                page["urls"].append([href, squeeze(text_of(node))])
        elif tag == "abbr" and node.get("title") is not None:
            page["popups"].append([squeeze(text_of(node)), node.get("title")])
        elif not in_hotspot and node.get("style"):
            style = style_of(node)
            colour = style.get("color", "")
            shown = squeeze(text_of(node))
            bold = style.get("font-weight") == "bold" or shown == "".join(
                squeeze(text_of(b)) for b in node.iter() if b.tag in (NS + "strong", NS + "b"))
            if colour in ("red", "#ff0000", "rgb(255,0,0)") and bold and shown:
                page["highlights"].append([shown, "red bold"])
            elif (colour in ("blue", "#0000ff", "rgb(0,0,255)") and shown and
                  "underline" in style.get("text-decoration", "")):
                page["highlights"].append([shown, "blue underline"])
        for child in node:
            walk(child, in_hotspot or tag in ("a", "abbr"))

    walk(root, False)
    body = root.find(".//" + NS + "body")
    return page, squeeze(text_of(body if body is not None else root))


def less(after, before):
    """after without the entries before already held (as many of each)."""
    held = collections.Counter(json.dumps(e) for e in before)
    out = []
    for e in after:
        k = json.dumps(e)
        if held[k] > 0:
            held[k] -= 1
        else:
            out.append(e)
    return out


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    docs = cases["docs"]
    unids = [d["unid"] for d in docs if d["unid"]]
    try:
        import html5lib  # noqa: F401
        import tinycss2  # noqa: F401
        pages = True
    except ImportError:
        pages = False
    before_pages = {}
    out = []
    for case in cases["runs"]:
        with open(os.path.join(folder, case["file"]), "rb") as f:
            data = f.read()
        page_text = None
        if pages and case.get("page"):
            before = case["before"]
            if before not in before_pages:
                path = os.path.join(folder, before)
                before_pages[before] = read_page(path, unids)
            page_text = before_pages[before][1]
        result = model(data, Run(case, docs), page_text)
        if page_text is not None:
            path = os.path.join(folder, case["page"])
            after, shown_text = read_page(path, unids)
            result["page"] = {k: less(after[k], before_pages[before][0][k]) for k in after}
            result["page"]["text"] = shown_text
            if case["mode"] in (APPEND, INSERT, REPLACE):
                # Values go in as text of the run's font, which the page
                # joins with the text around them: its text shows them.
                for shown in (result["page"], result["model"]):
                    for kind in ("links", "urls", "popups", "highlights"):
                        del shown[kind]
        out.append(result)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
