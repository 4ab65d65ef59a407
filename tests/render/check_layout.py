#!/usr/bin/env python3
"""Reads the positioned boxes of layout regions and layers for the renderer
tests (called through check_output.py).

  boxes FILE                 every div, button, select, fieldset and input in
                             document order: {"tag", "attrs", "style" (the
                             declarations tinycss2 reads from the style
                             attribute, name -> value), "text" (without white
                             space), "imgs" (img elements inside)}, with
                             "errors": html5lib's parse errors but the
                             doctype's and tinycss2's errors of every style
  chromium-boxes FILE ID...  headless Chromium's left, top, width and height
                             of the element of each id, as JSON
Exit code 77: html5lib, tinycss2 or Chromium is not installed.
"""
import json
import os
import sys
import tempfile

MISSING = 77
TAGS = ("div", "button", "select", "fieldset", "input", "option", "label")


def boxes(path):
    try:
        import tinycss2
    except ImportError:
        sys.exit(MISSING)
    import check_output
    with open(path, "rb") as f:
        doc, errors = check_output.html_document(f.read())
    found = []
    for e in doc.iter():
        if not isinstance(e.tag, str) or e.tag not in TAGS:
            continue
        style = {}
        text = e.get("style")
        if text is not None:
            for d in tinycss2.parse_declaration_list(text, skip_comments=True,
                                                     skip_whitespace=True):
                if d.type == "error":
                    errors.append("style %r: %s" % (text[:60], d.message))
                elif d.type == "declaration":
                    style[d.lower_name] = tinycss2.serialize(d.value).strip()
        found.append({"tag": e.tag, "attrs": dict(e.attrib), "style": style,
                      "text": check_output.squeeze("".join(e.itertext())),
                      "imgs": len(list(e.iter("img")))})
    sys.stdout.write(json.dumps({"errors": errors, "elements": found}))
    return 0


def chromium_boxes(path, ids):
    import check_output
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", errors="replace")
    script = """<script>
window.addEventListener('load', function() {
  var r = {};
  %s.forEach(function(id) {
    var e = document.getElementById(id);
    if (e) { var b = e.getBoundingClientRect();
             r[id] = {left: b.left, top: b.top, width: b.width, height: b.height}; }
  });
  var out = document.createElement('pre');
  out.id = 'boxes-out';
  out.textContent = JSON.stringify(r);
  document.body.appendChild(out);
});
</script>""" % json.dumps(ids)
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(data + script)
        text = check_output.chromium_pre(page, "boxes-out", 10000)
    if text is None:
        return 1
    sys.stdout.write(text)
    return 0


def main(mode, path, rest):
    if mode == "boxes":
        return boxes(path)
    return chromium_boxes(path, rest)
