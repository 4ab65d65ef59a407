#!/usr/bin/env python3
"""Inputs and checks of the HTML cleaner's corpus tests.

  extract-mail MAILDIR OUTDIR   the HTML parts of every message (decoded by
                                Python's email) as NNN.in.html, with
                                NNN.meta.json (origin, charset, inline images
                                written as NNN.img.K)
  check DIR                     every NNN.out.html beside its NNN.in.html:
                                html5lib reads it with no error, its text
                                (white space and no-break spaces left out)
                                equals the input's, and it holds as many links
                                and images and the same cells per row

Exits 77 when html5lib is not installed; prints one line per failure and
exits 1 when any page fails.
"""
import email
import email.policy
import glob
import json
import multiprocessing
import os
import re
import sys

try:
    import html5lib
except ImportError:
    sys.exit(77)

NS = "{http://www.w3.org/1999/xhtml}"


def extract_mail(maildir, outdir):
    n = 0
    for path in sorted(glob.glob(os.path.join(maildir, "**", "*.eml"), recursive=True)):
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.compat32)
        images = []
        for part in msg.walk():
            if part.get_content_maintype() == "image" and part.get("Content-ID"):
                data = part.get_payload(decode=True) or b""
                cid = part.get("Content-ID").strip()
                if cid.startswith("<") and cid.endswith(">"):
                    cid = cid[1:-1]
                images.append((cid, part.get_filename(), part.get_content_subtype(), data))
        for part in msg.walk():
            if part.get_content_type() != "text/html":
                continue
            body = part.get_payload(decode=True)
            if body is None:
                continue
            name = "%03d" % n
            n += 1
            with open(os.path.join(outdir, name + ".in.html"), "wb") as f:
                f.write(body)
            meta = {"origin": os.path.relpath(path, maildir),
                    "charset": part.get_content_charset() or "", "images": []}
            for k, (cid, filename, subtype, data) in enumerate(images):
                image_file = "%s.img.%d" % (name, k)
                with open(os.path.join(outdir, image_file), "wb") as f:
                    f.write(data)
                meta["images"].append({"cid": cid, "filename": filename or "",
                                       "type": {"jpeg": 2, "png": 4}.get(subtype, 1),
                                       "file": image_file})
            with open(os.path.join(outdir, name + ".meta.json"), "w") as f:
                json.dump(meta, f)
    print(n)


def parse(data, encoding):
    parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=True)
    doc = parser.parse(data, transport_encoding=encoding) if isinstance(data, bytes) else parser.parse(data)
    return parser, doc


def text_of(doc):
    out = []
    for el in doc.iter():
        tag = el.tag if isinstance(el.tag, str) else ""
        if tag and el.text and not tag.endswith("}comment") and el.tag is not None:
            out.append(el.text)
        if el.tail:
            out.append(el.tail)
    text = "".join(out)
    return re.sub(r"[\s\u00a0]+", "", text)


def shape(doc):
    links = sum(1 for a in doc.iter(NS + "a") if a.get("href") is not None)
    images = sum(1 for _ in doc.iter(NS + "img"))
    rows = [sum(1 for c in tr if c.tag in (NS + "td", NS + "th")) for tr in doc.iter(NS + "tr")]
    return links, images, rows


def comments_removed(doc):
    # Comments are not text; html5lib keeps them as elements with a callable tag.
    for el in list(doc.iter()):
        for child in list(el):
            if not isinstance(child.tag, str):
                tail = child.tail
                el.remove(child)
                if tail:
                    el.text = (el.text or "") + tail
    return doc


def page_input(out_path):
    """One page's name, meta data and input bytes."""
    name = out_path[: -len(".out.html")]
    meta = {}
    if os.path.exists(name + ".meta.json"):
        with open(name + ".meta.json") as f:
            meta = json.load(f)
    with open(name + ".in.html", "rb") as f:
        source = f.read()
    return name, meta, source


def input_reading(source, encoding):
    """html5lib's text and shape of an input page."""
    try:
        source_text = source.decode(encoding, errors="replace")
    except LookupError:
        source_text = source.decode("utf-8", errors="replace")
    _, doc_in = parse(source_text, None)
    t_in = text_of(comments_removed(doc_in))
    return t_in, shape(doc_in)


def check_page(out_path, inputs):
    """One page: the failure line, or None. inputs keeps the reading of
    each input already read (pages printed from the same input share it)."""
    name, meta, source = page_input(out_path)
    with open(out_path, "rb") as f:
        printed = f.read()
    encoding = meta.get("charset") or "utf-8"
    if (source, encoding) not in inputs:
        inputs[source, encoding] = input_reading(source, encoding)
    t_in, s_in = inputs[source, encoding]
    parser, doc_out = parse(printed.decode("utf-8", errors="strict"), None)
    label = os.path.basename(name) + " " + meta.get("origin", "")
    if parser.errors:
        return "%s: html5lib errors: %s" % (label, parser.errors[:3])
    t_out = text_of(comments_removed(doc_out))
    if t_in != t_out:
        at = next((i for i in range(min(len(t_in), len(t_out))) if t_in[i] != t_out[i]),
                  min(len(t_in), len(t_out)))
        return "%s: text differs at %d: in %r out %r" % (label, at, t_in[at - 20:at + 40],
                                                         t_out[at - 20:at + 40])
    s_out = shape(doc_out)
    if s_in != s_out:
        return "%s: links, images or cells differ: in %s out %s" % (
            label, s_in[:2] + (s_in[2][:20],), s_out[:2] + (s_out[2][:20],))
    return None


def check_group(out_paths):
    """The pages printed from one input: (page, failure line or None) each."""
    inputs = {}
    return [(p, check_page(p, inputs)) for p in out_paths]


def check(directory):
    pages = sorted(glob.glob(os.path.join(directory, "*.out.html")))
    # Pages printed from the same input (in the same character set) go to
    # one worker, which reads that input once.
    groups = {}
    for page in pages:
        _, meta, source = page_input(page)
        groups.setdefault((source, meta.get("charset") or "utf-8"), []).append(page)
    with multiprocessing.Pool(4) as pool:
        done = dict(r for group in pool.map(check_group, list(groups.values()), chunksize=4)
                    for r in group)
    failures = [done[p] for p in pages if done[p] is not None]
    for line in failures:
        print(line)
    print("%d pages, %d failed" % (len(pages), len(failures)))
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "extract-mail":
        extract_mail(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        return check(sys.argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
