"""Writes the attached files of the mail corpus into a folder, for the tests
that attach real files to notes.

Usage: mail_parts.py MAIL_DIR OUT_DIR

Every part of every .eml file under MAIL_DIR that has a file name is decoded
by Python's email package and written into OUT_DIR as <n>-<name> (the name
reduced to its last component, letters, digits, '.', '-' and '_'; n counts
the parts, so that no two files share a name). Prints one JSON list of
[path, original name] pairs.
"""
import email
import email.policy
import json
import os
import re
import sys


def safe(name):
    name = name.replace("\\", "/").split("/")[-1]
    name = re.sub(r"[^A-Za-z0-9._-]", "_", name).lstrip(".")
    return name[:80] or "part"


def main():
    mail_dir, out_dir = sys.argv[1], sys.argv[2]
    written = []
    n = 0
    for root, _, files in sorted(os.walk(mail_dir)):
        for file in sorted(files):
            if not file.endswith(".eml"):
                continue
            with open(os.path.join(root, file), "rb") as f:
                try:
                    message = email.message_from_binary_file(f, policy=email.policy.default)
                except Exception:
                    continue
            for part in message.walk():
                try:
                    name = part.get_filename()
                    data = part.get_payload(decode=True) if name else None
                except Exception:
                    continue
                if not name or not data:
                    continue
                n += 1
                path = os.path.join(out_dir, "%d-%s" % (n, safe(name)))
                with open(path, "xb") as out:
                    out.write(data)
                written.append([path, name])
    print(json.dumps(written))


if __name__ == "__main__":
    main()
