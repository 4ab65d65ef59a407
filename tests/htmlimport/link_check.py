"""Reader of the HTML import's link tests.

  page HTML   the page read by html5lib: every a element with its href,
              target, name, id and text, as JSON
  pages HTML...  a JSON list of what "page" gives, one entry per page
Exit 77 when html5lib is missing.
"""
import json
import sys

try:
    import html5lib
except ImportError:
    sys.exit(77)


def page(path):
    with open(path, "rb") as f:
        doc = html5lib.parse(f, namespaceHTMLElements=False)
    links = []
    for a in doc.iter("a"):
        links.append({
            "href": a.get("href"),
            "target": a.get("target"),
            "title": a.get("title"),
            "name": a.get("name"),
            "id": a.get("id"),
            "text": "".join(a.itertext()),
        })
    ids = [e.get("id") for e in doc.iter() if e.get("id") is not None]
    names = [e.get("name") for e in doc.iter("a") if e.get("name") is not None]
    return {"links": links, "ids": ids, "names": names}


if __name__ == "__main__":
    if sys.argv[1] == "page":
        json.dump(page(sys.argv[2]), sys.stdout)
    elif sys.argv[1] == "pages":
        json.dump([page(p) for p in sys.argv[2:]], sys.stdout)
    else:
        sys.exit(2)
