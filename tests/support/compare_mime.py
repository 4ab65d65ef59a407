"""Compares MIME messages written by the engine with the originals, as
Python's email package (policy.default) reads both.

Arguments: one "<how>:<original>:<written>" per message, where written is
a message file, or "<file>.mbox#<id>": the message of that mbox file whose
X-Notes-Item header names the note's universal id, its "From " lines
unescaped as mboxrd escapes them. How is "same"
(the written message must hold the original's tree) or "wrapped" (the
original's tree inside one multipart/alternative entity, the way a lone
body part is written out); "archive+<how>" is a web archive: when the
original is a multipart message holding an HTML leaf of its own (not of
an attached message), the written one is a multipart/related entity of
leaves, that HTML leaf first and every other leaf of the original behind
it in order (empty leaves of a malformed original, which Python may read
or pass over, are left out of both); an original without an HTML leaf may
be written as a multipart/related entity of a page of its text followed by
the original's leaves; otherwise as <how>. For each pair the tree of content types, the
file name and Content-ID of every entity, the decoded payload of every leaf (line ends normalised to LF: stored text
may hold CR LF or LF) and the defects are compared; a defect the original
lacks is a difference. Prints one line per differing pair ("<written>:
<why>"), nothing when all agree. Exit code 77 when the reader is missing.
"""
import sys

try:
    from email import policy
    from email.parser import BytesParser
except ImportError:  # pragma: no cover
    sys.exit(77)


BOXES = {}


def mbox_message(path, unid):
    """The bytes of the message of an mbox file whose X-Notes-Item header
    names unid, mboxrd's escaping of "From " lines undone."""
    import mailbox
    import re

    if path not in BOXES:
        box = mailbox.mbox(path, create=False)
        BOXES[path] = [box.get_bytes(key) for key in box.keys()]
    for raw in BOXES[path]:
        head = raw.split(b"\n\n", 1)[0]
        if re.search(rb"X-Notes-Item: *" + re.escape(unid.encode()), head):
            return re.sub(rb"(?m)^>(>*From )", rb"\1", raw)
    raise LookupError("no message of %s in %s" % (unid, path))


def parse(path):
    if "#" in path and path.split("#", 1)[0].endswith(".mbox"):
        return BytesParser(policy=policy.default).parsebytes(mbox_message(*path.split("#", 1)))
    with open(path, "rb") as f:
        return BytesParser(policy=policy.default).parse(f)


def names(part):
    """The file name and Content-ID of an entity ("" for none)."""
    cid = part.get("Content-ID")
    return (part.get_filename() or "", str(cid).strip().strip("<>") if cid else "")


def shape(message):
    """(depth, content type, payload, (file name, Content-ID)) of every
    entity in walk order."""
    out = []

    def visit(part, depth):
        payload = None
        if not part.is_multipart():
            data = part.get_payload(decode=True)
            if data is not None:
                payload = data.replace(b"\r\n", b"\n")
        out.append((depth, part.get_content_type(), payload, names(part)))
        if part.is_multipart():
            for child in part.get_payload():
                if hasattr(child, "get_content_type"):
                    visit(child, depth + 1)

    visit(message, 0)
    return out


def defects(message):
    found = set()
    for part in message.walk():
        for d in part.defects:
            found.add(type(d).__name__)
    return found


def pages(tree):
    """Whether each entry of a tree is an HTML page of the message itself:
    text/html and not inside an attached message."""
    out = []
    inside = None  # the depth of the attached message being passed through
    for d, t, _, _ in tree:
        if inside is not None and d <= inside:
            inside = None
        out.append(inside is None and t == "text/html")
        if inside is None and t.startswith("message/"):
            inside = d
    return out


def archive_shape(tree):
    """The leaves of a tree as a web archive holds them: a related root, the
    first HTML page first, the others in order, empty ones left out."""
    leaves = [(t, p, n, page) for (d, t, p, n), page in zip(tree, pages(tree))
              if not t.startswith("multipart/") and p]
    first = [i for i, (_, _, _, page) in enumerate(leaves) if page]
    if first:
        leaves.insert(0, leaves.pop(first[0]))
    return [(0, "multipart/related", None, ("", ""))] + [(1, t, p, n) for t, p, n, _ in leaves]


def compare(how, original_path, written_path):
    original = parse(original_path)
    written = parse(written_path)
    want = shape(original)
    if how.startswith("archive+"):
        how = how[len("archive+"):]
        if original.get_content_maintype() == "multipart" and any(pages(want)):
            want = archive_shape(want)
            got = archive_shape(shape(written))
            if written.get_content_type() != "multipart/related":
                return "root %s is not multipart/related" % written.get_content_type()
            return difference(got, want, written, original)
        if not any(pages(want)) and written.get_content_type() == "multipart/related":
            # A plain-text message shown as a page of its text: the page
            # first, then the original's leaves.
            got = archive_shape(shape(written))
            if len(got) < 2 or got[1][1] != "text/html":
                return "no page of the text first in %s" % [t for _, t, _, _ in got]
            return difference([got[0]] + got[2:], archive_shape(want), written, original)
    if how == "wrapped":
        want = [(0, "multipart/alternative", None, ("", ""))] + [(d + 1, t, p, n) for d, t, p, n in want]
    return difference(shape(written), want, written, original)


def difference(got, want, written, original):
    """What differs between the written tree and the wanted one, or None."""
    if [(d, t) for d, t, _, _ in got] != [(d, t) for d, t, _, _ in want]:
        return "tree %s != %s" % ([(d, t) for d, t, _, _ in got], [(d, t) for d, t, _, _ in want])
    for (depth, ctype, a, got_names), (_, _, b, want_names) in zip(got, want):
        if got_names != want_names:
            return "file name and Content-ID of %s at depth %d: %s != %s" % (ctype, depth, got_names, want_names)
        # Trailing line ends may differ: the line end before a delimiter
        # belongs to the delimiter, and the engine ends lines it writes.
        if (a or b"").rstrip(b"\n") != (b or b"").rstrip(b"\n"):
            return "payload of %s at depth %d differs" % (ctype, depth)
    extra = defects(written) - defects(original)
    if extra:
        return "new defects %s" % sorted(extra)
    return None


def main():
    bad = []
    for spec in sys.argv[1:]:
        how, original, written = spec.split(":", 2)
        why = compare(how, original, written)
        if why:
            bad.append("%s: %s" % (written, why))
    print("\n".join(bad))


if __name__ == "__main__":
    main()
