#!/usr/bin/env python3
"""What headless Chromium computes for the links of pages.

  check_link_styles.py PAGE...
      Prints a JSON list, one entry per page: for every a element with an
      href, in page order, {"href", "text", "colour" (r,g,b), "decoration"
      (the sorted lines of text-decoration of the link's text and of its
      ancestors up to the a), "inner_decoration" (the same inside the a: the
      a's own when the text's element is the a), "weight" (computed, a number), "style",
      "size" (computed font size in points), "reached" (for "#name": an
      element of that id, or an a of that name, exists; else null)}. The
      text's element is the innermost element holding the whole link text.
Exits 77 without Chromium.
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devtools_browser import Browser  # noqa: E402

EXPRESSION = r"""
JSON.stringify(Array.from(document.querySelectorAll('a[href]')).map(a => {
  let e = a;
  while (e.firstElementChild && e.firstElementChild.textContent.trim() === e.textContent.trim())
    e = e.firstElementChild;
  const s = getComputedStyle(e);
  const lines = new Set();
  for (let n = e; n; n = n === a ? null : n.parentElement)
    getComputedStyle(n).textDecorationLine.split(' ').filter(w => w && w !== 'none')
      .forEach(w => lines.add(w));
  const inner = new Set();
  for (let n = e; n && (n !== a || e === a); n = n === a ? null : n.parentElement)
    getComputedStyle(n).textDecorationLine.split(' ').filter(w => w && w !== 'none')
      .forEach(w => inner.add(w));
  const m = s.color.match(/rgba?\((\d+), (\d+), (\d+)/);
  const href = a.getAttribute('href');
  let reached = null;
  if (href.startsWith('#')) {
    const name = decodeURIComponent(href.substring(1));
    reached = !!document.getElementById(name) || document.getElementsByName(name).length > 0;
  }
  return {href: href, text: a.textContent.replace(/\s+/g, ' ').trim(), colour: m ? m[1] + ',' + m[2] + ',' + m[3] : '',
          decoration: Array.from(lines).sort(), inner_decoration: Array.from(inner).sort(),
          weight: parseInt(s.fontWeight, 10),
          style: s.fontStyle, size: parseFloat(s.fontSize) * 0.75, reached: reached};
}))
"""


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        return 77
    out = []
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for page in sys.argv[1:]:
                value, errors = chromium.visit(page, EXPRESSION)
                if not isinstance(value, str) or value.startswith("ERR"):
                    print("the page did not load: %r %r" % (value, errors), file=sys.stderr)
                    return 1
                out.append(json.loads(value))
        finally:
            chromium.close()
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
