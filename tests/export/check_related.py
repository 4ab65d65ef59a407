"""The pictures of MIME messages as a mail reader sees them.

check_related.py MESSAGE...: for each message one JSON line: the defects
Python's email package (policy.default) finds, every "cid:" reference of its
text/html parts (src and background attributes as html5lib reads them, and
url() in style attributes), and
every image part: its Content-ID without brackets, its content type, whether
it stands in a multipart/related part, its decoded bytes (length, SHA-256
and the bytes as base64) and what Pillow makes of them.

check_related.py extract MESSAGE DIR: writes the decoded payload of every
image part of the message into DIR as <n>.<subtype>, and prints the names.

Exit code 77 when a reader (email, html5lib, Pillow) is missing.
"""
import base64
import hashlib
import io
import json
import os
import re
import sys

try:
    from email import policy
    from email.parser import BytesParser
    import html5lib
    from PIL import Image
except ImportError:  # pragma: no cover
    sys.exit(77)


def parse(path):
    with open(path, "rb") as f:
        return BytesParser(policy=policy.default).parse(f)


STYLE_CID = re.compile(r"""url\(\s*['"]?cid:([^'")\s]+)""", re.I)


def cid_references(html):
    refs = []
    document = html5lib.parse(html, namespaceHTMLElements=False)
    for element in document.iter():
        for name in ("src", "background"):
            value = element.get(name)
            if value and value.lower().startswith("cid:"):
                refs.append(value[4:])
        refs += STYLE_CID.findall(element.get("style") or "")
    return refs


def walk(part, related, out):
    if part.is_multipart():
        inner = related or part.get_content_type() == "multipart/related"
        for child in part.iter_parts():
            walk(child, inner, out)
        return
    out.append((part, related))


def read(path):
    message = parse(path)
    defects = []
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", ())]
    leaves = []
    walk(message, False, leaves)
    cids, images = [], []
    for part, related in leaves:
        ctype = part.get_content_type()
        if ctype == "text/html":
            cids += cid_references(part.get_content())
        elif part.get_content_maintype() == "image":
            data = part.get_payload(decode=True) or b""
            image = {"cid": (part.get("Content-ID") or "").strip().strip("<>"),
                     "type": ctype, "related": related, "length": len(data),
                     "sha256": hashlib.sha256(data).hexdigest(),
                     "base64": base64.b64encode(data).decode("ascii")}
            try:
                with Image.open(io.BytesIO(data)) as picture:
                    picture.load()
                    image["format"] = picture.format
                    image["size"] = list(picture.size)
            except Exception as e:  # a picture Pillow cannot read is a finding
                image["format"] = None
                image["error"] = str(e)
            images.append(image)
    return {"defects": defects, "cids": cids, "images": images}


def extract(path, folder):
    n = 0
    for part in parse(path).walk():
        if part.get_content_maintype() != "image":
            continue
        name = "%d.%s" % (n, part.get_content_subtype())
        with open(os.path.join(folder, name), "wb") as f:
            f.write(part.get_payload(decode=True))
        print(name)
        n += 1


if __name__ == "__main__":
    if sys.argv[1:2] == ["extract"]:
        extract(sys.argv[2], sys.argv[3])
    else:
        for path in sys.argv[1:]:
            print(json.dumps(read(path)))
