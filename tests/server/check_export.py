"""Reads what an export wrote with real readers and prints what it found as
JSON: check_export.py FORMAT PATH, where PATH is the output folder (eml,
htm, mht), or the .mbox or .ics file (or a file holding what the task wrote
to standard output).

eml/mht: each file parsed by Python's email (policy.default) with its
defects; mht files must be multipart/related with a part for every cid:.
mbox: mailbox.mbox's messages, each parsed the same way, with the "From "
lines of their bodies. htm: html5lib's errors other than the doctype's, and
every img src that names no existing file. ics: python-icalendar's
calendars, their time zones and components, and the lines that do not end
CR LF or pass 75 octets.
"""
import email
import email.policy
import json
import mailbox
import os
import re
import sys


def message_facts(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    texts = []
    leaves = []
    cids = set()
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        if not part.is_multipart():
            leaves.append(part.get_content_type())
        cid = part.get("Content-ID")
        if cid:
            cids.add(cid.strip().strip("<>"))
        if part.get_content_maintype() == "text":
            try:
                texts.append(part.get_content())
            except Exception as e:  # an undecodable text is a finding
                defects.append("undecodable text: %s" % e)
    missing = []
    for text in texts:
        for m in re.finditer(r'cid:([^"\'>)]+)', text):
            if m.group(1) not in cids:
                missing.append(text[max(0, m.start() - 60):m.end() + 60])
    return {
        "subject": str(msg.get("Subject", "")),
        "type": msg.get_content_type(),
        "defects": sorted(set(defects)),
        "texts": texts,
        "leaves": leaves,
        "missing_cids": missing,
    }


def check_files(folder, extension):
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(extension) or name.startswith("."):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        facts = message_facts(raw)
        facts["crlf"] = b"\r\n" in raw
        facts["texts"] = [t[:20000] for t in facts["texts"]]
        found[name] = facts
    return {"documents": found, "leftovers": [n for n in os.listdir(folder) if n.endswith(".part")]}


def check_mbox(path):
    box = mailbox.mbox(path, create=False)
    messages = []
    for key in box.keys():
        raw = box.get_bytes(key)
        facts = message_facts(raw)
        facts["crlf"] = b"\r\n" in raw
        messages.append(facts)
    return {"messages": messages}


def check_htm(folder):
    import html5lib

    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".htm") or name.startswith("."):
            continue
        path = os.path.join(folder, name)
        parser = html5lib.HTMLParser(strict=False)
        with open(path, "rb") as f:
            raw = f.read()
        tree = parser.parse(raw)
        errors = [e[1] for e in parser.errors if "doctype" not in e[1]]
        missing = []
        for img in tree.iter("{http://www.w3.org/1999/xhtml}img"):
            src = img.get("src", "")
            if src.startswith("data:") or src.startswith("http"):
                continue
            if not os.path.exists(os.path.join(folder, src)):
                missing.append(src)
        found[name] = {"errors": errors, "missing_images": missing, "crlf": b"\r\n" in raw,
                       "text": raw.decode("utf-8", "replace")[:20000]}
    return {"documents": found}


def check_ics(path):
    import icalendar

    with open(path, "rb") as f:
        raw = f.read()
    lines = raw.split(b"\r\n")
    bare_lf = raw.count(b"\n") - raw.count(b"\r\n")
    long_lines = [l[:40].decode("utf-8", "replace") for l in lines if len(l) > 75]
    calendars = icalendar.Calendar.from_ical(raw, multiple=True)
    zones = []
    components = []
    for cal in calendars:
        for c in cal.subcomponents:
            if c.name == "VTIMEZONE":
                zones.append(str(c.get("TZID")))
            else:
                components.append({"name": c.name, "summary": str(c.get("SUMMARY", ""))})
    return {
        "calendars": len(calendars),
        "zones": zones,
        "components": components,
        "bare_lf": bare_lf,
        "ends_crlf": raw.endswith(b"\r\n"),
        "long_lines": long_lines,
    }


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    if fmt == "eml":
        out = check_files(path, ".eml")
    elif fmt == "mht":
        out = check_files(path, ".mht")
    elif fmt == "mbox":
        out = check_mbox(path)
    elif fmt == "htm":
        out = check_htm(path)
    elif fmt == "ics":
        out = check_ics(path)
    else:
        raise SystemExit("unknown format " + fmt)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
