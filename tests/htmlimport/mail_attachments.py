"""The attached files of the mail corpus, read by Python's email package.

  files MAILDIR OUTDIR   every attachment of the .eml files below MAILDIR
                         whose name ends in .pdf, .txt, .gif, .png or .jpg,
                         each name once (the first message in path order),
                         written into OUTDIR; prints them as JSON
                         [{"name": ..., "file": ..., "message": ...}]
"""
import email
import email.policy
import json
import os
import sys

KINDS = (".pdf", ".txt", ".gif", ".png", ".jpg")


def files(mail_dir, out_dir):
    found = []
    names = set()
    paths = []
    for root, _, entries in os.walk(mail_dir):
        paths += [os.path.join(root, e) for e in entries if e.endswith(".eml")]
    for path in sorted(paths):
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        for part in message.walk():
            name = part.get_filename()
            if part.is_multipart() or not name or not name.lower().endswith(KINDS):
                continue
            if name in names or "/" in name or name.startswith("."):
                continue
            data = part.get_payload(decode=True)
            if not data:
                continue
            names.add(name)
            out = os.path.join(out_dir, name)
            with open(out, "wb") as f:
                f.write(data)
            found.append({"name": name, "file": out, "message": os.path.relpath(path, mail_dir)})
    return found


if __name__ == "__main__":
    if sys.argv[1] == "files":
        json.dump(files(sys.argv[2], sys.argv[3]), sys.stdout)
    else:
        sys.exit(2)
