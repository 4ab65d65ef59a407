"""The multipart heads of MIME messages as readers take them.

check_heads.py [--email-only] MESSAGE...: for each message one JSON line
(--email-only: without ripmime and munpack, whose text parts of bodies
whose lines read like header lines split into several files):
  "defects": what Python's email package (policy.default) finds;
  "preambles": the text of every multipart preamble that holds more than
      line ends;
  "blank_ends": every header line (of the message and of its parts) that
      ends in a blank or a tab;
  "related": every multipart/related whose type parameter is not the
      content type of its root part (the part its start parameter names,
      else its first part), as "type != root";
  "stray": every file ripmime or munpack writes whose bytes are no part's
      decoded body (a preamble saved as a file, say), as "tool: name" (an
      empty file is none: ripmime writes the empty text before the first
      part as one);
  "eight_bit": every text part whose body as written holds bytes outside
      ASCII while its transfer encoding is neither quoted-printable nor
      base64 (a 7-bit transport may damage it), as its content type;
  "bad_ids": every Content-ID that is not 7-bit or not one msg-id as
      Python's header parser reads it (whole, "<" to ">").
Exit code 77 when a reader (email, ripmime, munpack) is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from email import errors, policy
    from email._header_value_parser import get_msg_id
    from email.parser import BytesParser
except ImportError:  # pragma: no cover
    sys.exit(77)

EMAIL_ONLY = sys.argv[1:2] == ["--email-only"]
if not EMAIL_ONLY and (shutil.which("ripmime") is None or shutil.which("munpack") is None):
    sys.exit(77)


def squeezed(data):
    return data.replace(b"\r\n", b"\n").strip()


def good_id(value):
    if not value.isascii():
        return False
    try:
        token, rest = get_msg_id(value.strip())
    except errors.HeaderParseError:
        return False
    # The pictures' part names have no "@" side, as the writer has always
    # made them: the parser reads them whole, noting only that.
    return rest == "" and all(str(d) == "msg-id with no id-right" for d in token.all_defects)


def check(path):
    with open(path, "rb") as f:
        raw = f.read()
    message = BytesParser(policy=policy.default).parsebytes(raw)
    out = {"defects": [], "preambles": [], "blank_ends": [], "related": [], "stray": [], "bad_ids": [], "eight_bit": []}
    bodies = set()
    for part in message.walk():
        out["defects"] += [type(d).__name__ for d in part.defects]
        content_id = part.get("Content-ID")
        if content_id is not None and not good_id(str(content_id)):
            out["bad_ids"].append(str(content_id))
        for name, value in part.raw_items():
            for line in (name + ": " + str(value)).split("\n"):
                line = line.rstrip("\r")
                if line.endswith((" ", "\t")):
                    out["blank_ends"].append(line)
        if part.is_multipart():
            if part.preamble is not None and part.preamble.strip("\r\n") != "":
                out["preambles"].append(part.preamble)
            if part.get_content_type() == "multipart/related":
                children = list(part.iter_parts())
                start = part.get_param("start")
                root = children[0] if children else None
                if start:
                    for child in children:
                        if (child.get("Content-ID") or "").strip() == start.strip():
                            root = child
                want = part.get_param("type")
                have = root.get_content_type() if root is not None else ""
                if want is None or want.lower() != have:
                    out["related"].append("%s != %s" % (want, have))
        else:
            data = part.get_payload(decode=True) or b""
            bodies.add(squeezed(data))
            raw_body = part.get_payload(decode=False)
            if isinstance(raw_body, str):
                raw_body = raw_body.encode("utf-8", "surrogateescape")
            encoding = (part.get("Content-Transfer-Encoding") or "7bit").strip().lower()
            if (part.get_content_maintype() == "text" and not raw_body.isascii()
                    and encoding not in ("quoted-printable", "base64")):
                out["eight_bit"].append(part.get_content_type())
    tools = () if EMAIL_ONLY else (("ripmime", ["ripmime", "-i", path, "-d"]),
                                   ("munpack", ["munpack", "-q", "-t", "-C"]))
    for tool, args in tools:
        with tempfile.TemporaryDirectory() as folder:
            if tool == "ripmime":
                subprocess.run(args + [folder], capture_output=True)
            else:
                # munpack reads a file with the local line ends (its
                # quoted-printable decoder takes "=" CR LF for no soft break).
                local = os.path.join(folder, "message.lf")
                with open(local, "wb") as f:
                    f.write(raw.replace(b"\r\n", b"\n"))
                subprocess.run(args + [folder, local], capture_output=True)
                os.remove(local)
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    written = squeezed(f.read())
                # ripmime writes what stands before the first part (nothing
                # here) as a file of its own, empty.
                if written and written not in bodies:
                    out["stray"].append("%s: %s (%d bytes)" % (tool, name, len(written)))
    return out


for message_path in sys.argv[2:] if EMAIL_ONLY else sys.argv[1:]:
    print(json.dumps(check(message_path)))
