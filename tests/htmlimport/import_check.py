#!/usr/bin/env python3
"""Real readers for the HTML import's corpus test.

  extract CORPUS OUT   the HTML parts of every CORPUS/**/*.eml as Python's
                       email decodes them (the transfer encoding undone, the
                       bytes in the part's declared character set) into
                       OUT/NNN.html; OUT/parts.txt lists "NNN.html<TAB>charset
                       <TAB>message", the charset empty when none is declared
  check MANIFEST       MANIFEST (JSON) lists pages: {"name", "input" (a file),
                       "charset", "output" (the page the renderer wrote of the
                       imported item), "runs" (the imported text runs: [text,
                       flags])}. For each: html5lib's body text of input and
                       output (script, style and template text left out, white
                       space removed) and, by headless Chromium, the look of
                       each character of the input's text (bold B, italic I,
                       underline U, strike-through S, superscript P,
                       subscript D, monospace M: the first family named
                       "monospace", "Courier", "Default Monospace" or
                       Monotype) against the runs' flags,
                       apart from the differences the import states (a look
                       that comes from elements or style values the import
                       does not read). Prints a JSON object: name -> {"input",
                       "output" (the two texts), "differences" (at most 20
                       lines), "title" (html5lib's title text, white space
                       removed)}. Exits 77 without html5lib or Chromium.
"""
import email
import email.policy
import glob
import json
import os
import shutil
import sys
import tempfile

MISSING = 77
FLAGS = "BIUSPDM"


def extract(corpus, out):
    names = []
    for path in sorted(glob.glob(os.path.join(corpus, "**", "*.eml"), recursive=True)):
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        for part in message.walk():
            if part.get_content_type() != "text/html":
                continue
            payload = part.get_payload(decode=True) or b""
            charset = part.get_content_charset() or ""
            name = "%03d.html" % len(names)
            with open(os.path.join(out, name), "wb") as f:
                f.write(payload)
            names.append("%s\t%s\t%s" % (name, charset, os.path.relpath(path, corpus)))
    with open(os.path.join(out, "parts.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    print(len(names))


def decode(data, charset):
    if charset:
        try:
            return data.decode(charset, errors="replace")
        except LookupError:
            pass
    return data.decode("utf-8", errors="replace")


def parse(text):
    import html5lib

    return html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)


def title_text(doc):
    title = doc.find("head/title")
    return "".join((title.text or "").split()) if title is not None else ""


def body_text(doc):
    body = doc.find("body")
    out = []

    def walk(e):
        if e.tag in ("script", "style", "template") or not isinstance(e.tag, str):
            if e.tail:
                out.append(e.tail)
            return
        if e.text:
            out.append(e.text)
        for c in e:
            walk(c)
        if e.tail and e is not body:
            out.append(e.tail)

    if body is not None:
        walk(body)
    return "".join("".join(out).split())



def longest_match(a, alo, ahi, b, blo, bhi):
    """The longest common run of a[alo:ahi] and b[blo:bhi]: (i, j, size),
    the earliest in a, then the earliest in b, (alo, blo, 0) when none --
    what difflib.SequenceMatcher (no junk, no autojunk) finds, but in
    linear time by a suffix automaton of b's range (the matcher's own
    search takes minutes over a long page)."""
    # The automaton: per state its transitions, suffix link, longest
    # length and the first end (exclusive, in b) of its strings.
    nxt, link, length, first = [{}], [-1], [0], [0]
    last = 0
    for p in range(blo, bhi):
        c = b[p]
        cur = len(length)
        nxt.append({})
        link.append(-1)
        length.append(length[last] + 1)
        first.append(p + 1)
        v = last
        while v != -1 and c not in nxt[v]:
            nxt[v][c] = cur
            v = link[v]
        if v == -1:
            link[cur] = 0
        else:
            q = nxt[v][c]
            if length[v] + 1 == length[q]:
                link[cur] = q
            else:
                clone = len(length)
                nxt.append(dict(nxt[q]))
                link.append(link[q])
                length.append(length[v] + 1)
                first.append(first[q])
                while v != -1 and nxt[v].get(c) == q:
                    nxt[v][c] = clone
                    v = link[v]
                link[q] = clone
                link[cur] = clone
        last = cur
    besti, bestj, bestsize = alo, blo, 0
    v, size = 0, 0
    for i in range(alo, ahi):
        c = a[i]
        while v and c not in nxt[v]:
            v = link[v]
            size = length[v]
        if c in nxt[v]:
            v = nxt[v][c]
            size += 1
        else:
            v, size = 0, 0
        if size > bestsize:
            besti, bestj, bestsize = i - size + 1, first[v] - size, size
    return besti, bestj, bestsize


def matching_blocks(a, b):
    """difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks()
    as tuples, by the same recursion over the same longest matches."""
    la, lb = len(a), len(b)
    queue = [(0, la, 0, lb)]
    found = []
    while queue:
        alo, ahi, blo, bhi = queue.pop()
        i, j, k = x = longest_match(a, alo, ahi, b, blo, bhi)
        if k:
            found.append(x)
            if alo < i and blo < j:
                queue.append((alo, i, blo, j))
            if i + k < ahi and j + k < bhi:
                queue.append((i + k, ahi, j + k, bhi))
    found.sort()
    i1 = j1 = k1 = 0
    blocks = []
    for i2, j2, k2 in found:
        if i1 + k1 == i2 and j1 + k1 == j2:
            k1 += k2
        else:
            if k1:
                blocks.append((i1, j1, k1))
            i1, j1, k1 = i2, j2, k2
    if k1:
        blocks.append((i1, j1, k1))
    blocks.append((la, lb, 0))
    return blocks


# For each text node of the body: its text without white space, the look
# Chromium gives it, and the looks whose difference the import states.
LOOKS = r"""
(() => {
  const tags = {
    B: ['B', 'STRONG', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6'],
    I: ['I', 'EM', 'VAR', 'DFN'],
    U: ['U', 'A'], S: ['S', 'STRIKE'], P: ['SUP'], D: ['SUB'],
    M: ['CODE', 'TT', 'SAMP', 'KBD'],
  };
  const look = (e) => {
    const s = getComputedStyle(e);
    return {
      B: parseInt(s.fontWeight) >= 600, I: s.fontStyle !== 'normal',
      U: s.textDecorationLine.includes('underline'), S: s.textDecorationLine.includes('line-through'),
      P: s.verticalAlign === 'super', D: s.verticalAlign === 'sub',
      // The generic monospace family by the names the import reads as it
      // (a face by any other name stays that face).
      M: /^(monospace|courier|default monospace|monotype.*)$/i.test(
          s.fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '')),
    };
  };
  // Where a look comes from: the nearest element, the text's parent or
  // above, that has it while its parent does not (decorations and
  // vertical alignment are drawn for what is inside too).
  const origin = (e, f) => {
    let at = null;
    for (let n = e; n && n.nodeType === 1 && n !== document.documentElement; n = n.parentElement) {
      if (look(n)[f]) at = n; else if (f !== 'U' && f !== 'S' && f !== 'P' && f !== 'D') break;
    }
    return at;
  };
  const styled = (e, f) => {
    const st = e.getAttribute && (e.getAttribute('style') || '').toLowerCase();
    if (!st) return false;
    return {B: /font-weight\s*:\s*bold/, I: /font-style\s*:\s*italic/,
            U: /text-decoration[^;]*underline/, S: /text-decoration[^;]*line-through/,
            P: /$^/, D: /$^/, M: /font-family[^;]*(monospace|courier|monotype)/}[f].test(st);
  };
  const out = [];
  const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = w.nextNode(); t; t = w.nextNode()) {
    const p = t.parentElement;
    if (!p || ['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT'].includes(p.tagName)) continue;
    const text = t.data.replace(/\s+/g, '');
    if (!text) continue;
    let flags = '', exempt = '';
    const mine = look(p);
    for (const f of 'BIUSPDM') {
      let has = mine[f];
      if (f === 'U' || f === 'S' || f === 'P' || f === 'D') has = !!origin(p, f);
      if (has) flags += f;
      const o = has ? origin(p, f) : null;
      // A look from an element or a style value the import does not read,
      // or an a (always underlined by the import, not by Chromium without
      // href or with a style that takes the underline away).
      if (has && o && !tags[f].includes(o.tagName) && !styled(o, f)) exempt += f;
      if (f === 'U' && p.closest('a')) exempt += f;
      if (f === 'M' && p.closest('pre')) exempt += f;
    }
    out.push([text, flags, exempt]);
  }
  return out;
})()
"""


def check(manifest_path):
    try:
        import html5lib  # noqa: F401
    except ImportError:
        sys.exit(MISSING)
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        sys.exit(MISSING)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from devtools_browser import Browser

    with open(manifest_path) as f:
        pages = json.load(f)
    result = {}
    # The matching blocks of each pair of texts: a body rendered with and
    # without its styles moved inline gives the same pair, and the matcher
    # takes minutes over a long one.
    blocks = {}
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as work:
        chromium = Browser(browser, os.path.join(work, "profile"))
        try:
            for i, page in enumerate(pages):
                with open(page["input"], "rb") as f:
                    source = decode(f.read(), page["charset"])
                with open(page["output"], "rb") as f:
                    rendered = f.read().decode("utf-8", errors="replace")
                # The input is parsed once for its body text and its title.
                source_doc = parse(source)
                entry = {"input": body_text(source_doc), "output": body_text(parse(rendered)),
                         "title": title_text(source_doc), "differences": []}
                # Chromium reads the input as the import did: in its
                # declared character set, here given as UTF-8 first.
                copy = os.path.join(work, "%d.html" % i)
                with open(copy, "w", encoding="utf-8", errors="surrogatepass") as f:
                    f.write('<meta charset="utf-8">' + source)
                looks, errors = chromium.visit(copy, LOOKS)
                if not isinstance(looks, list):
                    entry["differences"].append("chromium: %s" % looks)
                    result[page["name"]] = entry
                    continue
                theirs = "".join(t for t, _, _ in looks)
                their_flags = [(f, x) for t, f, x in looks for _ in t]
                ours = "".join("".join(t.split()) for t, _ in page["runs"])
                our_flags = [fl for t, fl in page["runs"] for _ in "".join(t.split())]
                if theirs == ours:
                    # Equal texts match as one block (what the matcher finds).
                    blocks[theirs, ours] = [(0, 0, len(theirs))]
                elif (theirs, ours) not in blocks:
                    blocks[theirs, ours] = matching_blocks(theirs, ours)
                for a, b, size in blocks[theirs, ours]:
                    for k in range(size):
                        want, exempt = their_flags[a + k]
                        got = our_flags[b + k]
                        for f in FLAGS:
                            if (f in want) != (f in got) and f not in exempt:
                                if len(entry["differences"]) < 20:
                                    entry["differences"].append(
                                        "%s: Chromium %s, import %s at %r" %
                                        (f, f in want, f in got, theirs[max(0, a + k - 15):a + k + 15]))
                                break
                result[page["name"]] = entry
        finally:
            chromium.close()
    sys.stdout.write(json.dumps(result))
    return 0


def main():
    if sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3])
        return 0
    if sys.argv[1] == "check":
        return check(sys.argv[2])
    return 2


if __name__ == "__main__":
    sys.exit(main())
