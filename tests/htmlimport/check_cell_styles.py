#!/usr/bin/env python3
"""What headless Chromium computes for the table cells of a page.

  check_cell_styles.py PAGE
      Prints a JSON object: for every td or th whose id starts with "c",
      by its id: "top", "bottom", "left", "right" (the side's computed
      border width in pixels, 0 when its style is none or hidden),
      "valign" (computed vertical-align), "colour" (computed background
      colour as r,g,b, or "" when transparent) and "image" (computed
      background-image).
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
JSON.stringify(Object.fromEntries(Array.from(document.querySelectorAll('td[id^=c], th[id^=c]'))
  .map(e => {
    const s = getComputedStyle(e);
    const side = n => (s['border' + n + 'Style'] === 'none' || s['border' + n + 'Style'] === 'hidden')
      ? 0 : parseFloat(s['border' + n + 'Width']);
    const m = s.backgroundColor.match(/rgba?\((\d+), (\d+), (\d+)(, ([\d.]+))?\)/);
    const colour = !m || (m[5] !== undefined && parseFloat(m[5]) === 0) ? '' : m[1] + ',' + m[2] + ',' + m[3];
    return [e.id, {top: side('Top'), bottom: side('Bottom'), left: side('Left'), right: side('Right'),
                   valign: s.verticalAlign, colour: colour, image: s.backgroundImage}];
  })))
"""


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        return 77
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            value, errors = chromium.visit(sys.argv[1], EXPRESSION)
        finally:
            chromium.close()
    if not isinstance(value, str) or value.startswith("ERR"):
        print("the page did not load: %r %r" % (value, errors), file=sys.stderr)
        return 1
    print(value)
    return 0


if __name__ == "__main__":
    sys.exit(main())
