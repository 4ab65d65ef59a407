"""Checks one run of a database job of nQVDelvane64 against the databases:
reads `qvdb export-json` of the database before and after the run (and of
the archive target and mail.box), the task's log, and the message of each
converted document with Python's email package (policy.default), and prints
what it found as JSON: the summary's counts, the counts the databases show,
and every disagreement as a problem. Exit code 77 when a reader is missing.
MESSAGES is a directory holding UNID.eml, the message of each document
whose Body holds MIME parts after the run (what qvdb eml writes for it).
Usage: check_job.py MESSAGES KIND BEFORE.json AFTER.json LOG [TARGET.json|-] [MAILBOX.json|-]"""
import json
import os
import re
import sys

try:
    from email import policy
    from email.parser import BytesParser
except ImportError:  # pragma: no cover
    sys.exit(77)


def notes(path):
    if path == "-":
        return []
    with open(path) as f:
        return json.load(f)["notes"]


def body_type(note):
    """The type of the note's first Body item: "rich", "mime", "text" or None."""
    for item in note.get("items", []):
        if item["name"].lower() != "body":
            continue
        if "text" in item or "textlist" in item:
            return "text"
        t = item.get("raw", {}).get("type")
        return {1: "rich", 25: "mime", 0x500: "text", 0x501: "text"}.get(t, str(t))
    return None


def bodies(note):
    return [i for i in note.get("items", []) if i["name"].lower() == "body"]


def main():
    messages, kind, before_path, after_path, log_path = sys.argv[1:6]
    target_path = sys.argv[6] if len(sys.argv) > 6 else "-"
    mailbox_path = sys.argv[7] if len(sys.argv) > 7 else "-"
    before = {n["unid"]: n for n in notes(before_path) if n.get("class") in (1, "document")}
    after = {n["unid"]: n for n in notes(after_path) if n.get("class") in (1, "document")}
    with open(log_path, errors="replace") as f:
        log = f.read()
    problems = []
    result = {"problems": problems}

    m = re.search(r"DB '[^']*'\. (\d+) documents? \w+ in [^(]*\(\d+/minute\)\. (\d+) converted from rich text\."
                  r"(?: (\d+) (?:was|were) skipped\.)?(?: (\d+) failed\.)?", log)
    if not m:
        problems.append("no summary line")
        print(json.dumps(result))
        return
    summary = {"processed": int(m.group(1)), "converted": int(m.group(2)),
               "skipped": int(m.group(3) or 0), "failed": int(m.group(4) or 0)}
    result["summary"] = summary
    reasons = {}
    b = re.search(r"DB '[^']*': Of \d+ skipped(.*)", log)
    if b:
        for count, words in re.findall(r", (\d+) (?:was|were) ([^,\n]+)", b.group(1)):
            reasons[words.strip()] = int(count)
    result["reasons"] = reasons
    failed_lines = re.findall(r"Failed to process load logic for Note 0x([0-9a-f]+)", log)
    result["failed_lines"] = len(failed_lines)
    if len(failed_lines) != summary["failed"]:
        problems.append("%d failure lines for %d failed" % (len(failed_lines), summary["failed"]))

    # What the database shows.
    converted = [u for u, n in after.items() if u in before and body_type(before[u]) in ("rich", "text")
                 and body_type(n) == "mime"]
    changed = [u for u, n in after.items() if u in before and n != before[u]]
    result["now_mime"] = len(converted)
    # "convert" also reads the message of each converted document; "convert-counts"
    # checks the counts and bodies alone.
    if kind in ("convert", "convert-counts"):
        if len(converted) != summary["converted"]:
            problems.append("summary says %d converted, %d bodies are now MIME"
                            % (summary["converted"], len(converted)))
        for u in changed:
            if u not in converted:
                problems.append("%s changed without being converted" % u)
        # A failed document is left as it was stored.
        still_rich = [u for u, n in after.items() if body_type(n) == "rich" and bodies(n) == bodies(before[u])]
        result["still_rich"] = len(still_rich)
        for u in converted if kind == "convert" else []:
            path = os.path.join(messages, u + ".eml")
            if not os.path.exists(path):
                problems.append("no message written for %s" % u)
                continue
            with open(path, "rb") as f:
                msg = BytesParser(policy=policy.default).parsebytes(f.read())
            defects = list(msg.defects)
            for part in msg.walk():
                defects += list(part.defects)
                for _, value in part.items():
                    defects += list(getattr(value, "defects", []))
            if defects:
                problems.append("%s: defects %s" % (u, [type(d).__name__ for d in defects]))
    else:
        if changed:
            problems.append("%d documents of the source changed: %s" % (len(changed), changed[:3]))
        if set(after) != set(before):
            problems.append("the source's documents changed")
    if kind == "archive":
        target = [n for n in notes(target_path) if n.get("class") in (1, "document")]
        result["target"] = len(target)
        mime = [n for n in target if body_type(n) == "mime"]
        result["target_mime"] = len(mime)
        if any(n["unid"] in before for n in target):
            problems.append("an archived copy kept its source's universal id")
        if len({n["unid"] for n in target}) != len(target):
            problems.append("two archived copies share a universal id")
    if kind == "forward":
        result["mailbox"] = len([n for n in notes(mailbox_path) if n.get("class") in (1, "document")])
    print(json.dumps(result))


if __name__ == "__main__":
    main()
