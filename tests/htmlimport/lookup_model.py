#!/usr/bin/env python3
"""A model of the HTML import's tree lookups, for the tests of the engine's.

  lookup_model.py extract CORPUS_MAIL_DIR OUT_DIR
      Writes the text/html parts of every message of the mail corpus, as
      Python's email decodes them, into OUT_DIR as UTF-8 files NNN.html
      (named in the file list OUT_DIR/parts.txt). Prints the count.

  lookup_model.py check FILE...
      Each FILE is JSON written by the test: {"page": name, "nodes": [...],
      "asks": [...]}, the nodes in document order, each [kind, name, tag,
      [[attribute, value or null], ...], start, end, parent number]. Every
      ask names a lookup, its arguments (nodes by number, -1 for none) and
      the engine's answer: ["element", start, name, second, after, answer],
      ["attribute", start, element, attribute, text, contains, answer],
      ["descendant", start, tag, depth, depth first, answer], ["text",
      start, after, minimum, answer]. The model answers each from the tree
      and every difference is printed. Exit 1 when there is one.

The model follows the lookups' rules as they are written: the search order
of the element searches (a node and its following siblings first, then the
same search below each of them in turn), the two orders of the descendant
search and the text-node search with its "after" node and minimum end.
"""
import email
import email.policy
import glob
import json
import os
import sys


def extract(corpus, out):
    names = []
    for path in sorted(glob.glob(os.path.join(corpus, "**", "*.eml"), recursive=True)):
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        for part in message.walk():
            if part.get_content_type() != "text/html":
                continue
            try:
                text = part.get_content()
            except (LookupError, ValueError):
                payload = part.get_payload(decode=True) or b""
                text = payload.decode("utf-8", "replace")
            name = "%03d.html" % len(names)
            with open(os.path.join(out, name), "w", encoding="utf-8", errors="surrogatepass") as f:
                f.write(text)
            names.append(name + "\t" + os.path.relpath(path, corpus))
    with open(os.path.join(out, "parts.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    print(len(names))


class Node:
    __slots__ = ("number", "kind", "name", "tag", "attrs", "start", "end", "children", "parent",
                 "next", "lower_name", "lower_attrs")


def build(rows):
    nodes = []
    for number, (kind, name, tag, attrs, start, end, parent) in enumerate(rows):
        n = Node()
        n.number = number
        n.kind, n.name, n.tag, n.attrs, n.start, n.end = kind, name, tag, attrs, start, end
        # The name and the attribute names in lower case, made once.
        n.lower_name = lower(name) if name is not None else None
        n.lower_attrs = [(lower(a) if a is not None else None, v) for a, v in attrs]
        n.children = []
        n.next = None
        n.parent = nodes[parent] if parent >= 0 else None
        if n.parent is not None:
            if n.parent.children:
                n.parent.children[-1].next = n
            n.parent.children.append(n)
        nodes.append(n)
    return nodes


def path(n):
    steps = []
    while n is not None and n.parent is not None:
        steps.append(str(n.parent.children.index(n)))
        n = n.parent
    return "/".join(reversed(steps))


# ASCII case only, as the engine compares names and values.
ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def lower(text):
    return text.translate(ASCII_LOWER)


def siblings(start):
    n = start
    while n is not None:
        yield n
        n = n.next


def search_order(start, match):
    """A node and its following siblings, then for each of them in turn that
    has children, the same search from its first child."""
    if start is None:
        return None
    for n in siblings(start):
        if match(n):
            return n
    for n in siblings(start):
        if n.children:
            hit = search_order(n.children[0], match)
            if hit is not None:
                return hit
    return None


def find_element(start, name, second, after):
    passed = [after is None]
    wanted = {lower(x) for x in (name, second) if x is not None}

    def match(n):
        if n.kind == "element" and n.lower_name in wanted and passed[0]:
            return True
        if n is after:
            passed[0] = True
        return False

    return search_order(start, match)


def attribute_value(n, lower_name):
    for a, v in n.lower_attrs:
        if a == lower_name:
            return "" if v is None else v
    return None


def find_with_attribute(start, element, attribute, text, contains):
    lower_element = lower(element) if element is not None else None
    lower_attribute, lower_text = lower(attribute), lower(text)

    def match(n):
        if n.kind != "element" or lower_element is None or n.lower_name != lower_element:
            return False
        value = attribute_value(n, lower_attribute)
        if value is None:
            return False
        if contains:
            return text != "" and value != "" and lower_text in lower(value)
        return lower(value) == lower_text

    return search_order(start, match)


def find_descendant(node, tag, depth, depth_first):
    if node is None or tag is None:
        return None
    if node.tag == tag:
        return node
    if depth <= 0:
        return None
    kids = [c for c in node.children if c.kind != "text"]
    if depth_first:
        for c in kids:
            if c.tag == tag:
                return c
            hit = find_descendant(c, tag, depth - 1, True)
            if hit is not None:
                return hit
        return None
    for c in kids:
        if c.tag == tag:
            return c
    for c in node.children:
        if c.children:
            hit = find_descendant(c, tag, depth - 1, False)
            if hit is not None:
                return hit
    return None


def has_characters(n):
    return n.kind == "text" and n.end > n.start


def find_text(node, after, minimum):
    if node is None:
        return None
    if has_characters(node):
        if node is not after:
            return node
        after = None
    for c in node.children:
        if has_characters(c):
            if minimum == 0 or c.end > minimum:
                if c is not after:
                    return c
                after = None
                minimum = c.end
        elif c.children:
            hit = find_text(c, after, minimum)
            if hit is not None and (minimum == 0 or hit.end > minimum):
                return hit
    return None


def answer(ask, nodes):
    node = lambda number: nodes[number] if number >= 0 else None
    fn = ask[0]
    start = node(ask[1])
    if fn == "element":
        hit = find_element(start, ask[2], ask[3], node(ask[4]))
    elif fn == "attribute":
        hit = find_with_attribute(start, ask[2], ask[3], ask[4], ask[5])
    elif fn == "descendant":
        hit = find_descendant(start, ask[2], ask[3], ask[4])
    elif fn == "text":
        hit = find_text(start, node(ask[2]), ask[3])
    else:
        raise ValueError("unknown lookup " + fn)
    return hit.number if hit is not None else -1


def check(files):
    sys.setrecursionlimit(20000)
    asked = 0
    wrong = []
    for name in files:
        with open(name, encoding="utf-8", errors="surrogateescape") as f:
            page = json.load(f)
        nodes = build(page["nodes"])
        for ask in page["asks"]:
            asked += 1
            model = answer(ask, nodes)
            if model != ask[-1]:
                show = lambda n: "none" if n < 0 else "node %d (%s)" % (n, path(nodes[n]))
                wrong.append("%s: %s: engine %s, model %s" % (page["page"], json.dumps(ask[:-1]),
                                                              show(ask[-1]), show(model)))
    for line in wrong[:40]:
        print(line)
    print("%d lookups over %d pages, %d differ from the model" % (asked, len(files), len(wrong)))
    return 1 if wrong else 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) >= 2 and sys.argv[1] == "check":
        return check(sys.argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
