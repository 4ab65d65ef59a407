"""html5lib's reading of rendered pages: for each PAGE, its text nodes in
document order (blank ones left out, white space runs read as one space). Prints JSON by page name. Exit 77
when html5lib is missing."""
import json
import os
import sys

try:
    import html5lib
except ImportError:
    sys.exit(77)


def texts(path):
    with open(path, "rb") as f:
        doc = html5lib.parse(f.read(), namespaceHTMLElements=False)
    body = doc.find("body")
    root = body if body is not None else doc
    # Runs of white space read as one space, as a browser shows them.
    return [" ".join(t.split()) for t in root.itertext() if t.strip()]


print(json.dumps({os.path.basename(p): texts(p) for p in sys.argv[1:]}))
