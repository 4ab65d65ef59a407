"""Reads CSS texts written by the engine with cssutils, a real CSS reader.

Input (JSON file named by the first argument):
  colors:  [[text, red, green, blue], ...]  each must be a valid CSS colour
           of that value;
  lengths: [[text, property], ...]          each must be a valid value of
           the property;
  table:   [[name, rrggbb], ...]            the colour-name table, compared
           with the CSS named colours.
Output (stdout, JSON): problems (texts refused or read as another colour),
and the table's names that differ from CSS, that CSS lacks, and the CSS
names the table lacks. Exit code 77 when cssutils is not installed.
"""
import json
import logging
import sys

try:
    import cssutils
    from cssutils import profile
    from cssutils.css import ColorValue, PropertyValue
except ImportError:
    sys.exit(77)

cssutils.log.setLevel(logging.CRITICAL)

with open(sys.argv[1], encoding="utf-8") as f:
    data = json.load(f)

problems = []
for text, red, green, blue in data["colors"]:
    if not profile.validate("color", text):
        problems.append("not a CSS colour: " + text)
        continue
    value = PropertyValue(text)[0]
    if (value.red, value.green, value.blue) != (red, green, blue):
        problems.append("%s reads as %d,%d,%d" % (text, value.red, value.green, value.blue))
for text, prop in data["lengths"]:
    if not profile.validate(prop, text):
        problems.append("not a CSS %s: %s" % (prop, text))

css = {name: rgba[:3] for name, rgba in ColorValue.COLORS.items() if name != "transparent"}
differs, added = [], []
for name, digits in data["table"]:
    rgb = css.get(name.lower())
    if rgb is None:
        added.append(name)
    elif "%02X%02X%02X" % rgb != digits.upper():
        differs.append(name)
missing = sorted(set(css) - {name.lower() for name, _ in data["table"]})
print(json.dumps({"problems": problems, "differs": sorted(differs), "added": sorted(added),
                  "missing": missing}))
