"""Reads the files the demo names at its end with real readers and prints
what it found as JSON: check_demo.py FILE..., each an .eml or an .html.

.eml: Python's email (policy.default) with the defects of the message and of
each part, and its subject. .html: headless Chromium loads the page; for
each of the words given after "--" the element that shows it, its computed
colour and whether it is shown at all (displayed, visible, not transparent),
and the page's script errors. Exit code 77: Chromium is not installed.
"""
import email
import email.policy
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devtools_browser import Browser  # noqa: E402

MISSING = 77

# For each word: the innermost element whose text holds it, its colour and
# background as the browser computes them, and whether it is shown.
WORDS_JS = """
(words => words.map(word => {
  const all = Array.from(document.body.querySelectorAll('*'))
      .filter(e => e.textContent.includes(word));
  const e = all.find(x => !Array.from(x.children).some(c => c.textContent.includes(word)));
  if (!e) return {word, found: false};
  const s = getComputedStyle(e);
  const r = e.getBoundingClientRect();
  return {word, found: true, tag: e.tagName.toLowerCase(), color: s.color,
          background: s.backgroundColor, fontWeight: s.fontWeight,
          shown: s.display !== 'none' && s.visibility === 'visible' && s.opacity !== '0' &&
                 r.width > 0 && r.height > 0};
}))(%s)
"""


def check_eml(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    defects = [type(d).__name__ for d in message.defects]
    types = []
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
        types.append(part.get_content_type())
    return {"subject": str(message.get("Subject", "")), "defects": defects, "types": types}


def main():
    args = sys.argv[1:]
    words = args[args.index("--") + 1:] if "--" in args else []
    files = args[:args.index("--")] if "--" in args else args
    out = {"eml": {}, "html": {}}
    pages = []
    for path in files:
        if path.endswith(".eml"):
            out["eml"][path] = check_eml(path)
        elif path.endswith(".html"):
            pages.append(path)
    if pages:
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if browser is None:
            sys.exit(MISSING)
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
            chromium = Browser(browser, profile)
            try:
                for path in pages:
                    value, errors = chromium.visit(path, WORDS_JS % json.dumps(words))
                    out["html"][path] = {"words": value, "errors": errors}
            finally:
                chromium.close()
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
