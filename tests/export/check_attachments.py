"""Reads MIME messages with Python's email package (policy.default) and
prints one JSON line per message: the defects of every header and part, and
each attachment part (a leaf with a Content-Disposition of "attachment")
with its file name, the name parameter of its type, its type, Content-ID and
decoded bytes in base64, and each image part with its type, Content-ID and
bytes; with html5lib, the src of every img and the href of every a element
of the text/html parts ("srcs", "hrefs"). Exit code 77 when the reader is
missing.
"""
import base64
import json
import sys

try:
    from email import policy
    from email.parser import BytesParser
except ImportError:  # pragma: no cover
    sys.exit(77)
try:
    import html5lib
except ImportError:  # pragma: no cover
    html5lib = None


def read(path):
    with open(path, "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    defects = []
    attachments = []
    images = []
    srcs = []
    hrefs = []
    for part in message.walk():
        if part.get_content_type() == "text/html" and html5lib is not None:
            doc = html5lib.parse(part.get_content(), treebuilder="etree", namespaceHTMLElements=False)
            srcs += [e.get("src") for e in doc.iter("img") if e.get("src") is not None]
            hrefs += [e.get("href") for e in doc.iter("a") if e.get("href") is not None]
        for d in part.defects:
            defects.append(type(d).__name__)
        for name, value in part.items():
            for d in getattr(value, "defects", ()):
                defects.append("%s: %s" % (name, type(d).__name__))
        if part.is_multipart():
            continue
        if part.get_content_maintype() == "image" and part.get_content_disposition() is None:
            data = part.get_payload(decode=True) or b""
            images.append({"type": part.get_content_type(),
                           "cid": str(part.get("Content-ID", "")),
                           "data": base64.b64encode(data).decode("ascii")})
            continue
        if part.get_content_disposition() != "attachment":
            continue
        data = part.get_payload(decode=True) or b""
        attachments.append({
            "filename": part.get_filename(),
            "name": part.get_param("name"),
            "type": part.get_content_type(),
            "cid": str(part.get("Content-ID", "")),
            "data": base64.b64encode(data).decode("ascii"),
        })
    return {"defects": defects, "attachments": attachments, "images": images, "srcs": srcs,
            "hrefs": hrefs}


def main():
    for path in sys.argv[1:]:
        print(json.dumps(read(path)))


if __name__ == "__main__":
    main()
