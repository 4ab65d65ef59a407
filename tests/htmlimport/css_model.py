"""A model of the HTML import's CSS lookups, to check the engine's answers.

  css_model.py PAGE.json ...

Each page (written by css_corpus_test.cpp) holds the texts of its style
elements, the rules the engine filed from them, the cleaned tree and the
engine's answers. The filing is checked against tinycss2's parse of the same
texts: every simple selector tinycss2 reads at the top of a sheet is filed,
and every filed selector is one tinycss2 reads somewhere in the sheet. The
declaration lists, the shorthand derivations and the cascade are computed
here from the style attributes and the filed declaration texts, and every
answer must be the model's. Prints a summary; exits 1 naming differences.
"""
import json
import re
import sys

import tinycss2

BLANKS = " \t\n"


def b(text):
    return text.encode("utf-8", "surrogateescape")


# ---- declaration lists -----------------------------------------------------

def parse_declarations(text):
    """name -> value, first of a name (byte for byte) kept; a list in byte order."""
    found = {}
    i, n = 0, len(text)
    while True:
        while i < n and text[i] in BLANKS:
            i += 1
        if i >= n:
            break
        colon = text.find(":", i)
        if colon < 0:
            break
        name = text[i:colon]
        stripped = name.rstrip(BLANKS)
        name = stripped if stripped else name[:1]
        v = colon + 1
        while v < n and text[v] in BLANKS:
            v += 1
        quote, e = None, v
        while e < n:
            c = text[e]
            if quote:
                if c == quote:
                    quote = None
            elif c in "'\"":
                quote = c
            elif c == ";":
                break
            e += 1
        found.setdefault(name, text[v:e])
        if e >= n:
            break
        i = e + 1
    return sorted(found.items(), key=lambda kv: b(kv[0]))


def low(s):
    return s.lower() if s is not None else None


def first_named(lst, name):
    for k, v in lst:
        if low(k) == low(name):
            return v
    return None


def last_named(lst, name):
    hit = None
    for k, v in lst:
        if low(k) == low(name):
            hit = v
    return hit


def tokens(value):
    return [t for t in value.split(" ") if t][:4]


def four_side(toks, side):
    if side == "top":
        return toks[0]
    if side == "right":
        return toks[1] if len(toks) > 1 else toks[0]
    if side == "bottom":
        return toks[2] if len(toks) > 2 else toks[0]
    if side == "left":
        return toks[3] if len(toks) > 3 else toks[1] if len(toks) > 1 else toks[0]
    return None


SIDES = ("top", "right", "bottom", "left")


def side_longhand(lst, req, last):
    side, suffix = req[:last], req[last + 1:]
    if not low(side).startswith("border"):
        return None
    value, pass_no = first_named(lst, side), 1
    if value is None:
        for k, v in lst:
            if k and low(side).startswith(low(k)):
                value, pass_no = v, 2
                break
    if value is not None:
        s = low(suffix)
        if s == "width":
            if " " not in value:
                return value, 0
            i = 0
            while i < len(value):
                if value[i] == "#":
                    while i < len(value) and value[i] != " ":
                        i += 1
                    continue
                if low(value[i:i + 3]) == "rgb":
                    close = value.find(")", i)
                    i = close + 1 if close >= 0 else len(value)
                    continue
                if value[i].isdigit() and value[i] in "0123456789":
                    end = value.find(" ", i)
                    return value[i:end if end >= 0 else None][:31], 1
                i += 1
            if pass_no == 2:
                return "", 1
            for word in ("thick", "thin", "medium"):
                if word in low(value):
                    return word, 1
            return None
        if s == "color":
            first = value.find(" ")
            second = value.find(" ", first + 1) if first >= 0 else -1
            if second < 0:
                return value, 0
            for i in range(second, len(value)):
                c = value[i]
                end = value.find(" ", i)
                word = value[i:end if end >= 0 else None]
                if c == "#":
                    return word[:7], 1
                if c in "0123456789" and value[i - 1] != "#":
                    return word[:31], 1
                if low(value[i:i + 3]) == "rgb":
                    close = value.find(")", i)
                    return value[i:close + 1 if close >= 0 else None][:31], 1
            return (value, 0) if pass_no == 1 else ("", 1)
        if s == "style":
            first = value.find(" ")
            if first < 0:
                return None
            rest = value[first + 1:]
            end = rest.find(" ")
            return rest[:end if end >= 0 else None][:31], 1
        return None
    for longhand in ("border-width", "border-style", "border-color"):
        if low(suffix) != longhand[7:]:
            continue
        v = first_named(lst, longhand)
        if v is None:
            return None
        toks = tokens(v)
        if not toks:
            return None
        s = low(side)
        picked = four_side(toks, s[7:]) if s.startswith("border-") and s[7:] in SIDES else ""
        return picked[:15], 1
    return None


def starts_colour(t):
    return t is not None and (t.startswith("#") or low(t).startswith("rgb"))


def length_like(t):
    lt = low(t)
    return (t[-1:] in tuple("0123456789")) or any(u in lt for u in ("px", "pt", "in", "em"))


def from_border(value, suffix):
    words = [w for w in value.split(" ") if w]
    t1 = words[0] if words else None
    t2 = words[1] if len(words) > 1 else None
    rest = None
    if len(words) > 2:
        # everything from the third word on, as written
        count, i = 0, 0
        while True:
            while i < len(value) and value[i] == " ":
                i += 1
            if count == 2:
                rest = value[i:]
                break
            while i < len(value) and value[i] != " ":
                i += 1
            count += 1
    digit = lambda t: t is not None and t[:1] in tuple("0123456789")
    s = low(suffix)
    if s == "width":
        if digit(t1):
            return t1[:31]
        if low(t1) == "none":
            return "none"
        if digit(t2) and length_like(t2):
            return t2[:31]
        if rest is None:
            return "1px"
        if not digit(rest):
            return ""
        return rest[:31] if length_like(rest) else ""
    plain = lambda t: t is not None and not starts_colour(t) and not digit(t)
    if s == "style":
        if t2 is None:
            return None
        if plain(t2):
            return t2[:31]
        if low(t1) == "none":
            return "none"
        if plain(t1):
            return t1[:31]
        if plain(rest):
            return rest[:31]
        return ""
    if s == "color":
        if rest is None:
            return None
        if starts_colour(rest):
            return rest[:31]
        if low(t1) == "none":
            return ""
        if starts_colour(t2):
            return t2[:31]
        if starts_colour(t1):
            return t1[:31]
        if len(rest) >= 3 and low(rest)[-2:] in ("pt", "px"):
            return t2[:31]
        return ""
    return None


POSITION = ("center", "top", "left", "right", "bottom")


def from_background(lst, req):
    v = last_named(lst, "background")
    if v is None:
        return None
    toks = tokens(v)
    if not toks:
        return None
    t1 = toks[0]
    r = toks[1] if len(toks) > 1 else t1
    bb = toks[2] if len(toks) > 2 else t1
    left = toks[3] if len(toks) > 3 else toks[1] if len(toks) > 1 else t1
    pos = lambda t: any(low(t).startswith(w) for w in POSITION)
    name = low(req)
    out = ""
    if name == "background-position":
        out = " ".join(t for t in (r, bb, left) if pos(t))
    elif name == "background-repeat":
        out = next((t for t in (r, bb, left) if "repeat" in low(t)), "")
    elif name == "background-image":
        out = next((t for t in (t1, r, bb) if low(t).startswith("url")), "")
    elif name == "background-color":
        if low(t1).startswith("url"):
            out = r if "repeat" not in low(r) and not pos(r) else ""
        else:
            out = t1
            if low(t1).startswith("rgb(") and t1.endswith(","):
                out = t1 + r + bb
    return out[:131], 1


TABLE = [
    ("background", ["color", "image", "repeat", "attachment", "position"], []),
    ("border", ["top", "right", "bottom", "left", ""], ["width", "style", "color"]),
    ("margin", [], ["top", "right", "bottom", "left"]),
    ("padding", [], ["top", "right", "bottom", "left"]),
]


def from_table(lst, prefix, suffix):
    for row, parts, suffixes in TABLE:
        if b(low(prefix)) < b(row):
            return None
        if low(prefix) != row:
            continue
        if low(suffix) in suffixes:
            return None
        for part in parts:
            head = row + ("-" + part if part else "")
            for s in suffixes:
                v = first_named(lst, head + "-" + s)
                if v is not None:
                    return v, 0
            v = first_named(lst, head)
            if v is not None:
                return v, 0
        v = first_named(lst, row)
        return (v, 0) if v is not None else None
    return None


def find_value(lst, name, with_flag=True):
    """(value, flag) or None."""
    if not lst or not name:
        return None
    v = first_named(lst, name)
    if v is not None:
        return v, 1
    if not with_flag:
        return None
    req = name[:119]
    if "-" not in req:
        return None
    first, last = req.find("-"), req.rfind("-")
    if first != last:
        return side_longhand(lst, req, last)
    prefix, suffix = req[:first], req[first + 1:]
    if low(req).startswith("border"):
        for k, v in lst:
            if low(k) == "border-width":
                toks = tokens(v)
                if not toks:
                    return None
                s = low(req)
                return (four_side(toks, s[7:]) if s.startswith("border-") and s[7:] in SIDES else "")[:15], 1
            if low(k) == "border":
                got = from_border(v, suffix)
                return (got, 1) if got is not None else None
        return from_table(lst, prefix, suffix)
    if low(prefix) in ("margin", "padding"):
        v = last_named(lst, prefix)
        if v is None or not tokens(v):
            return None
        side = low(suffix)
        return (four_side(tokens(v), side) if side in SIDES else "0in")[:15], 1
    if low(prefix) == "background":
        return from_background(lst, req)
    return from_table(lst, prefix, suffix)


# ---- the tree and the cascade ---------------------------------------------

class Node:
    __slots__ = ("kind", "name", "tag", "attrs", "parent", "children", "decl", "asked")


def attribute(n, name):
    for k, v in n.attrs:
        if low(k) == low(name):
            return v if v is not None else ""
    return None


def exact_attribute(n, name):
    for k, v in n.attrs:
        if k == name:
            return v if v is not None else ""
    return None


def is_element(n):
    return n is not None and n.kind == 1


def section_container(n):
    if not is_element(n) or n.tag != "div":
        return False
    c = exact_attribute(n, "class")
    return c is not None and c.startswith("sctnc")


def own_value(n, name):
    """find_value on the node's style attribute, kept per name."""
    if name not in n.asked:
        n.asked[name] = find_value(own(n), name)
    return n.asked[name]


def own(n):
    if n.decl is None:
        style = attribute(n, "style") if is_element(n) else None
        n.decl = parse_declarations(style) if style is not None else []
    return n.decl


def step_matches(step, n, refuse_id, refuse_class):
    element, conditions, pseudo = step
    if not is_element(n) or n.name is None:
        return False
    if pseudo:
        return False
    if element and low(element) != low(n.name):
        return False
    for kind, cname, value in conditions:
        if kind == 2 and refuse_id:
            return False
        if kind == 3 and refuse_class:
            return False
        have = attribute(n, cname)
        if have is None:
            return False
        want = value or ""
        if kind == 2 and low(have) != low(want):
            return False
        if kind == 3:
            at = b(have).find(b(want))
            if at < 0:
                return False
            hb, end = b(have), at + len(b(want))
            if (at > 0 and hb[at - 1:at] != b" ") or (end < len(hb) and hb[end:end + 1] != b" "):
                return False
    return True


def chain_matches(chain, n, refuse_id, refuse_class):
    for step in chain:
        if not step_matches(step, n, refuse_id, refuse_class):
            return False
        n = n.parent
    return True


class Sheet:
    def __init__(self, rules):
        self.lists = [[], [], []]
        for list_index, chain, text in rules:
            steps = [(s[0], [tuple(c) for c in s[1]], s[2]) for s in chain]
            self.lists[list_index].append({"chain": steps, "text": text, "decl": None})

    def ask(self, rule, n, name, refuse_id, refuse_class):
        if rule["text"] is None or not chain_matches(rule["chain"], n, refuse_id, refuse_class):
            return None
        if rule["decl"] is None:
            rule["decl"] = parse_declarations(rule["text"])
        return find_value(rule["decl"], name)

    def key(self, rule):
        conditions = rule["chain"][0][1]
        return conditions[0][2] if conditions and conditions[0][2] is not None else ""

    def property(self, n, name):
        while n is not None and not is_element(n):
            n = n.parent
        if n is None:
            return None
        key = ("sheet", name)
        if key not in n.asked:
            n.asked[key] = self.lookup(n, name)
        return n.asked[key]

    def lookup(self, n, name):
        ident = attribute(n, "id")
        if ident is not None:
            for r in self.lists[0]:
                k = b(self.key(r))
                if k > b(ident):
                    break
                if k < b(ident):
                    continue
                got = self.ask(r, n, name, 0, 1)
                if got is not None:
                    return got
        cls = attribute(n, "class")
        if cls is not None:
            for r in self.lists[1]:
                if b(self.key(r)) not in b(cls):
                    continue
                got = self.ask(r, n, name, 1, 0)
                if got is not None:
                    return got
        for r in self.lists[2]:
            element = r["chain"][0][0] or ""
            if low(element) != low(n.name or ""):
                continue
            got = self.ask(r, n, name, 0, 1)
            if got is not None:
                return got
        return None


def get_css_property(n, name, sheet):
    if section_container(n):
        return None
    got = own_value(n, name)
    if got is None:
        got = sheet.property(n, name)
    return got


BLOCK = ("div", "p", "blockquote", "center")
CELL = ("td", "th", "tr", "table")


def climb(n):
    kind = BLOCK if is_element(n) and n.tag in BLOCK else CELL if is_element(n) and n.tag in CELL else None
    out = [n]
    up = n.parent
    while up is not None:
        if kind is not None and not (is_element(up) and up.tag in kind):
            break
        out.append(up)
        up = up.parent
    return out


def style_attr_elem(n, name, attr, elements, sheet):
    """(value, source) or (None, 0)."""
    visited = climb(n)
    for v in visited:
        if section_container(v):
            continue
        got = own_value(v, name)
        if got is not None:
            return got[0], 1
    for v in visited:
        if not section_container(v):
            got = sheet.property(v, name)
            if got is not None:
                return got[0], 1
        if attr and is_element(v):
            a = attribute(v, attr)
            if a is not None:
                return a, 2
        for i, e in enumerate(elements):
            if is_element(v) and v.name is not None and low(v.name) == low(e):
                return e, 3 + i
    return None, 0


# ---- the filing against tinycss2 ------------------------------------------

WORD = re.compile(r"^([A-Za-z0-9]*)(?:([.#])([A-Za-z0-9]+))?(:[Bb][Ee][Ff][Oo][Rr][Ee])?$")


def chain_of(selector):
    """The chain the parser files for a simple selector, or None."""
    steps = []
    for word in selector.split():
        m = WORD.match(word)
        if not m or not (m.group(1) or m.group(3)):
            return None
        if any(len(g or "") > 127 for g in (m.group(1), m.group(3))):
            return None
        cond = []
        if m.group(2) == "#":
            cond = [(2, "id", m.group(3))]
        elif m.group(2) == ".":
            cond = [(3, "class", m.group(3))]
        steps.insert(0, (low(m.group(1)), tuple(cond), 1 if m.group(4) else 0))
    if not steps or len(selector) > 4095:
        return None
    return tuple(steps)


def selectors(rules, top, out):
    for rule in rules:
        if rule.type == "qualified-rule":
            for s in tinycss2.serialize(rule.prelude).split(","):
                c = chain_of(s.strip())
                if c is not None:
                    out.append((c, top))
        elif rule.type == "at-rule" and rule.content is not None:
            selectors(tinycss2.parse_stylesheet(rule.content, skip_comments=True, skip_whitespace=True),
                      False, out)


def check_filing(page, problems):
    filed = set()
    for list_index, chain, text in page["rules"]:
        filed.add(tuple((low(s[0]), tuple(tuple(c) for c in s[1]), s[2]) for s in chain))
    seen = []
    for css in page["sheets"]:
        found = []
        selectors(tinycss2.parse_stylesheet(css, skip_comments=True, skip_whitespace=True), True, found)
        seen += [c for c, _ in found]
        # A sheet in an HTML comment or with at-rules may lose rules by design.
        if "<!--" in css or "@" in css:
            continue
        for c, top in found:
            if top and c not in filed:
                problems.append("%s: tinycss2 reads %r, not filed" % (page["page"], c))
    for c in filed:
        if c not in set(seen):
            problems.append("%s: filed %r, which tinycss2 does not read" % (page["page"], c))


def check(paths):
    problems, asks, pages, answered = [], 0, 0, 0
    for path in paths:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            page = json.load(f)
        pages += 1
        check_filing(page, problems)
        nodes = []
        for kind, name, tag, attrs, parent in page["nodes"]:
            n = Node()
            n.kind, n.name, n.tag, n.attrs, n.decl, n.asked = kind, name, tag, attrs, None, {}
            n.parent = nodes[parent] if parent >= 0 else None
            nodes.append(n)
        sheet = Sheet(page["rules"])
        for number, name, css, combined, source in page["asks"]:
            asks += 1
            n = nodes[number]
            if n.kind == 1:
                got = get_css_property(n, name, sheet)
                want = got[0] if got is not None else None
                if want != css:
                    problems.append("%s: node %d %s: GetCSSProperty %r, model %r" %
                                    (page["page"], number, name, css, want))
            if n.kind == 1:
                value, src = style_attr_elem(n, name, "align", (), sheet)
            else:
                value, src = style_attr_elem(n, name, None, ("b", "strong", "td", "font"), sheet)
            if value is not None:
                answered += 1
            if (value, src) != (combined, source):
                problems.append("%s: node %d %s: StyleAttrElem %r/%d, model %r/%d" %
                                (page["page"], number, name, combined, source, value, src))
    for p in problems[:40]:
        print(p)
    print("%d pages, %d asks, %d answered, %d differences" % (pages, asks, answered, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(check(sys.argv[1:]))
