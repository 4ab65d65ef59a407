"""Checks a MIME body written out with its pictures: argv message, page, folder.
Every cid: picture of the message's HTML part is named by an img src of the
page, as a file of the folder holding the part's bytes; every src that names
a file of the folder holds the bytes of an image part; nothing in the folder
but regular files. Exit 0, 1 on a defect (printed), 77 without html5lib."""
import email
import email.policy
import os
import sys
import urllib.parse

try:
    import html5lib
except ImportError:
    sys.exit(77)

message, page, folder = sys.argv[1:4]
with open(message, "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.compat32)
parts = {}
html = None
for part in msg.walk():
    ctype = part.get_content_type()
    if ctype.startswith("image/") and part.get("Content-ID"):
        parts[part.get("Content-ID").strip().strip("<>")] = part.get_payload(decode=True) or b""
    elif ctype == "text/html" and html is None:
        html = (part.get_payload(decode=True) or b"").decode("latin-1")
defects = []
cited = set()
if html is not None:
    for img in html5lib.parse(html, namespaceHTMLElements=False).iter("img"):
        src = img.get("src") or ""
        if src[:4].lower() == "cid:" and urllib.parse.unquote(src[4:]) in parts:
            cited.add(urllib.parse.unquote(src[4:]))
with open(page, "rb") as f:
    tree = html5lib.parse(f.read(), namespaceHTMLElements=False)
named = []
for img in tree.iter("img"):
    src = img.get("src") or ""
    if "/" in src or "\\" in src or src.startswith(".."):
        defects.append("src leaves the folder: " + src)
        continue
    path = os.path.join(folder, urllib.parse.unquote(src))
    if src and os.path.isfile(path):
        with open(path, "rb") as f:
            data = f.read()
        named.append(data)
        if data not in parts.values():
            defects.append("src %s holds no image part's bytes" % src)
for cid in cited:
    if parts[cid] and parts[cid] not in named:
        defects.append("the picture <%s> is named by no src" % cid)
for entry in (os.scandir(folder) if os.path.isdir(folder) else []):
    if entry.is_symlink() or not entry.is_file():
        defects.append("not a regular file: " + entry.name)
print("\n".join(defects))
sys.exit(1 if defects else 0)
