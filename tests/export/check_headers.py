"""Reads the header blocks of MIME messages with Python's email package
(policy.default) and prints one JSON line per message: the unixfrom line,
the defects of every header, each header's decoded value, the display
names and addr-specs of the address headers (by the header registry), and
the longest physical header line with whether every line is ASCII, and
the instant the Date header names (seconds since 1970).

  check_headers.py eml FILE...   one message per file
  check_headers.py mbox FILE     every message of an mbox file (mailbox.mbox),
                                 with its body text

Exit code 77 when the reader is missing.
"""
import json
import sys

try:
    import mailbox
    from email import policy
    from email.parser import BytesParser
    from email.utils import parsedate_to_datetime
except ImportError:  # pragma: no cover
    sys.exit(77)

ADDRESS_HEADERS = ("from", "sender", "to", "cc", "bcc")


def header_lines(raw):
    head = raw.split(b"\n\n", 1)[0]
    return [line.rstrip(b"\r") for line in head.split(b"\n")]


def describe(message, raw):
    defects = [type(d).__name__ for d in message.defects]
    headers = []
    addresses = {}
    for name, value in message.items():
        for d in getattr(value, "defects", ()):
            defects.append("%s: %s" % (name, type(d).__name__))
        headers.append([name, str(value)])
        if name.lower() in ADDRESS_HEADERS:
            found = addresses.setdefault(name.lower(), [])
            for a in getattr(value, "addresses", ()):
                found.append([a.display_name, a.addr_spec])
    lines = header_lines(raw) if raw is not None else []
    timestamp = None
    if message.get("Date") is not None:
        try:
            timestamp = parsedate_to_datetime(str(message["Date"])).timestamp()
        except (TypeError, ValueError):
            timestamp = None
    return {
        "date": timestamp,
        "unixfrom": message.get_unixfrom(),
        "defects": defects,
        "headers": headers,
        "addresses": addresses,
        "longest": max((len(l) for l in lines), default=0),
        "ascii": all(b < 0x80 for l in lines for b in l),
        "trailing_blank": any(l.endswith((b" ", b"\t")) for l in lines),
    }


def body_text(message):
    texts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        texts.append(payload.decode("utf-8", "replace"))
    return "".join(texts)


def main():
    mode, paths = sys.argv[1], sys.argv[2:]
    if mode == "eml":
        for path in paths:
            with open(path, "rb") as f:
                raw = f.read()
            unixfrom = None
            body = raw
            if raw.startswith(b"From "):
                first, body = raw.split(b"\n", 1)
                unixfrom = first.decode("ascii", "replace")
            message = BytesParser(policy=policy.default).parsebytes(body)
            if unixfrom is not None:
                message.set_unixfrom(unixfrom)
            print(json.dumps(describe(message, body)))
        return
    box = mailbox.mbox(paths[0], factory=None, create=False)
    out = []
    for key in box.keys():
        raw = box.get_bytes(key)
        message = BytesParser(policy=policy.default).parsebytes(raw)
        entry = describe(message, raw)
        entry["body"] = body_text(message)
        out.append(entry)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
