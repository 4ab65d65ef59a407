"""Reads a MIME message with Python's email package (policy.default) and
prints what it found as JSON: the defects of every header and part, the
headers of the message, and each leaf part with its declared type, charset,
transfer encoding and decoded text. Exit code 77 when the reader is missing.
"""
import json
import sys

try:
    from html.parser import HTMLParser
    from email import policy
    from email.parser import BytesParser
    from email.utils import parsedate_to_datetime
except ImportError:  # pragma: no cover
    sys.exit(77)


class Visible(HTMLParser):
    """The text a reader sees: character data outside script and style."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip > 0:
            self.skip -= 1

    def handle_data(self, data):
        if self.skip == 0:
            self.texts.append(data)


def visible_text(html):
    parser = Visible()
    parser.feed(html)
    parser.close()
    return "".join(parser.texts)


def read(path):
    with open(path, "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    defects = []
    for part in message.walk():
        for d in part.defects:
            defects.append(type(d).__name__)
        for name, value in part.items():
            for d in getattr(value, "defects", ()):
                defects.append("%s: %s" % (name, type(d).__name__))
    headers = [[name, str(value)] for name, value in message.items()]
    parts = []
    for part in message.walk():
        if part.is_multipart():
            parts.append({"type": part.get_content_type(), "multipart": True,
                          "boundary": part.get_boundary()})
            continue
        try:
            text = part.get_content()
        except Exception as e:  # decoding failure is a finding
            text = None
            defects.append("content: %s" % e)
        if isinstance(text, bytes):
            text = text.decode("latin-1")
        leaf = {"type": part.get_content_type(), "multipart": False,
                "charset": part.get_content_charset(),
                "cte": part.get("Content-Transfer-Encoding"),
                "disposition": part.get_content_disposition(),
                "method": part.get_param("method"),
                "text": text}
        if leaf["type"] == "text/html" and isinstance(text, str):
            leaf["visible"] = visible_text(text)
        parts.append(leaf)
    date = message.get("Date")
    timestamp = None
    if date is not None:
        try:
            timestamp = parsedate_to_datetime(str(date)).timestamp()
        except Exception as e:
            defects.append("date: %s" % e)
    return {"defects": defects, "headers": headers, "parts": parts,
            "subject": None if message.get("Subject") is None
            else str(message.get("Subject")),
            "date": timestamp,
            "top": message.get_content_type()}


if __name__ == "__main__":
    # One message: one JSON object; several: one object per line.
    for path in sys.argv[1:]:
        print(json.dumps(read(path)))
