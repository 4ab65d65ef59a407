"""The multipart heads of MIME messages as readers take them.

check_heads.py MESSAGE...: for each message one JSON line:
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

if shutil.which("ripmime") is None or shutil.which("munpack") is None:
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
    out = {"defects": [], "preambles": [], "blank_ends": [], "related": [], "stray": [], "bad_ids": []}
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
    for tool, args in (("ripmime", ["ripmime", "-i", path, "-d"]),
                       ("munpack", ["munpack", "-q", "-t", "-C"])):
        with tempfile.TemporaryDirectory() as folder:
            if tool == "ripmime":
                run = subprocess.run(args + [folder], capture_output=True)
            else:
                run = subprocess.run(args + [folder, os.path.abspath(path)], capture_output=True)
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    written = squeezed(f.read())
                # ripmime writes what stands before the first part (nothing
                # here) as a file of its own, empty.
                if written and written not in bodies:
                    out["stray"].append("%s: %s (%d bytes)" % (tool, name, len(written)))
    return out


for message_path in sys.argv[1:]:
    print(json.dumps(check(message_path)))
