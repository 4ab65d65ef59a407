#!/usr/bin/env python3
"""Chromium's computed style of elements of pages.

Argument: a JSON list of {"page", "text", "property"}. Each page is loaded
in headless Chromium (tests/support/devtools_browser.py); the element is
the parent of the first text node of the page's body that holds the text.
Prints a JSON list of the property's computed value for each entry (null
when no text node holds the text), in order. Exit 77 without Chromium."""
import json
import os
import shutil
import sys
import tempfile

MISSING = 77

EXPRESSION = """(() => {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode())
    if (node.nodeValue.includes(%s))
      return getComputedStyle(node.parentElement).getPropertyValue(%s);
  return null;
})()"""


def main():
    queries = json.loads(sys.argv[1])
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        sys.exit(MISSING)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from devtools_browser import Browser

    values = []
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for q in queries:
                value, _ = chromium.visit(q["page"], EXPRESSION % (json.dumps(q["text"]),
                                                                   json.dumps(q["property"])))
                values.append(value)
        finally:
            chromium.close()
    print(json.dumps(values))


if __name__ == "__main__":
    main()
