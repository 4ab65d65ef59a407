"""Reads the JSON rendition of a message beside the MIME text of the same
call and prints, one JSON line per pair, what does not agree:

- json.loads (strict: RFC 8259 text in UTF-8) reads the rendition whole,
  an object of type "multipart" with a "content" array;
- the elements of "content", in order, name the media types, boundaries,
  Content-IDs (less "@LOCAL"), dispositions and file names of the parts of
  a pre-order walk of the tree Python's email package (policy.default)
  reads from the MIME text;
- the data of each base64 part decodes to that part's bytes, and html5lib
  finds the same text in an HTML element's data as in the HTML part.

Arguments: pairs of paths, the rendition then the MIME text. Exit code 77
when a reader is missing.
"""
import base64
import json
import sys

try:
    from email import policy
    from email.message import EmailMessage
    from email.parser import BytesParser
    import html5lib
except ImportError:  # pragma: no cover
    sys.exit(77)


def squeezed(text):
    return "".join(ch for ch in text if not ch.isspace())


def html_text(html):
    document = html5lib.parse(html, namespaceHTMLElements=False)
    for tag in ("script", "style"):
        for node in document.iter(tag):
            node.text = ""
    return squeezed("".join(document.itertext()))


def element_fields(element):
    """The fields of an element as a header reader takes them."""
    head = EmailMessage()
    if "contentType" in element:
        head["Content-Type"] = element["contentType"]
    if "contentDisposition" in element:
        head["Content-Disposition"] = element["contentDisposition"]
    cid = element.get("contentID")
    if cid is not None:
        cid = cid.strip().strip("<>")
        if cid.endswith("@LOCAL"):
            cid = cid[: -len("@LOCAL")]
    return head, cid


def part_fields(part):
    cid = part.get("Content-ID")
    return (str(cid).strip().strip("<>") if cid is not None else None)


def walk(part):
    """Pre-order, a message/rfc822 part a leaf: its message is the data."""
    yield part
    if part.get_content_type() == "message/rfc822" or not part.is_multipart():
        return
    for sub in part.iter_parts():
        yield from walk(sub)


def compare(json_path, mime_path):
    problems = []
    with open(json_path, "rb") as f:
        raw = f.read()
    try:
        rendition = json.loads(raw.decode("utf-8"))
    except Exception as e:  # the finding itself
        return {"problems": ["json: %s" % e], "elements": 0}
    if not isinstance(rendition, dict) or rendition.get("type") != "multipart" \
            or not isinstance(rendition.get("content"), list):
        return {"problems": ["not a multipart object"], "elements": 0}
    elements = rendition["content"]
    with open(mime_path, "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    parts = list(walk(message))
    if len(parts) != len(elements):
        problems.append("%d elements for %d parts: %s / %s" % (
            len(elements), len(parts),
            [e.get("contentType") for e in elements],
            [p.get_content_type() for p in parts]))
    for k, (element, part) in enumerate(zip(elements, parts)):
        head, cid = element_fields(element)
        where = "element %d (%s)" % (k, part.get_content_type())
        if head.get_content_type() != part.get_content_type():
            problems.append("%s: type %s" % (where, head.get_content_type()))
            continue
        if part.get_content_type() == "message/rfc822":
            if not isinstance(element.get("data"), str) or \
                    not element["data"].lstrip().split(":")[0]:
                problems.append("%s: no message" % where)
            continue
        if part.is_multipart():
            if head.get_boundary() != part.get_boundary():
                problems.append("%s: boundary %s" % (where, head.get_boundary()))
            continue
        if cid != part_fields(part):
            problems.append("%s: Content-ID %s for %s" % (where, cid, part_fields(part)))
        disposition = part.get_content_disposition()
        if disposition is not None and head.get_content_disposition() != disposition:
            problems.append("%s: disposition %s" % (where, head.get_content_disposition()))
        if (head.get_filename() or part.get_filename()) and \
                head.get_filename() != part.get_filename():
            problems.append("%s: file name %r for %r" % (where, head.get_filename(),
                                                          part.get_filename()))
        data = element.get("data")
        if not isinstance(data, str):
            problems.append("%s: no data" % where)
            continue
        cte = str(part.get("Content-Transfer-Encoding", "")).lower()
        if part.get_content_maintype() == "text" and disposition != "attachment":
            # Text parts are UTF-8 as they stand in the rendition.
            if "contentTransferEncoding" in element:
                problems.append("%s: a transfer encoding" % where)
            if part.get_content_type() == "text/html":
                seen, wanted = html_text(data), html_text(part.get_content())
                if seen != wanted:
                    at = next((i for i, (a, b) in enumerate(zip(seen, wanted)) if a != b),
                              min(len(seen), len(wanted)))
                    problems.append("%s: HTML text differs at %d: %r / %r" % (
                        where, at, seen[max(0, at - 40):at + 40],
                        wanted[max(0, at - 40):at + 40]))
        elif cte == "base64":
            if element.get("contentTransferEncoding") != "base64":
                problems.append("%s: no transfer encoding" % where)
            try:
                decoded = base64.b64decode(data)
            except ValueError as e:
                problems.append("%s: data is no base64: %s" % (where, e))
                continue
            if decoded != part.get_payload(decode=True):
                problems.append("%s: data differs" % where)
    return {"problems": problems, "elements": len(elements)}


if __name__ == "__main__":
    args = sys.argv[1:]
    for i in range(0, len(args) - 1, 2):
        print(json.dumps(compare(args[i], args[i + 1])))
