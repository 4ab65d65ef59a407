"""Reads iCalendar texts with python3-icalendar and prints one JSON line per
file: the line facts (line ends, longest physical line in octets) and what
the parser found (calendars, their properties, time zones and components
with their properties, unescaped and unfolded by the parser)."""
import datetime
import json
import sys

import icalendar


def line_facts(data):
    crlf = data.count(b"\r\n")
    lf = data.count(b"\n") - crlf
    bare_cr = data.count(b"\r") - crlf
    longest = 0
    for line in data.replace(b"\r\n", b"\n").split(b"\n"):
        longest = max(longest, len(line))
    return {
        "crlf": crlf,
        "lf": lf,
        "bare_cr": bare_cr,
        "longest": longest,
        "ends_with_line_end": data.endswith(b"\n") or len(data) == 0,
        "utf8": valid_utf8(data),
    }


def categories(data):
    """The entries of each CATEGORIES line, split at the commas that are no
    escapes and unescaped (the parser splits at every comma)."""
    text = data.decode("utf-8", "replace").replace("\r\n", "\n")
    text = text.replace("\n ", "").replace("\n\t", "")
    found = []
    for line in text.split("\n"):
        if not line.upper().startswith("CATEGORIES"):
            continue
        value = line.split(":", 1)[1] if ":" in line else ""
        entries, current, i = [], "", 0
        while i < len(value):
            c = value[i]
            if c == "\\" and i + 1 < len(value):
                n = value[i + 1]
                current += "\n" if n in "nN" else n
                i += 2
                continue
            if c == ",":
                entries.append(current)
                current = ""
            else:
                current += c
            i += 1
        entries.append(current)
        found.append(entries)
    return found


def valid_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def text(value):
    if isinstance(value, list):
        return [text(v) for v in value]
    if hasattr(value, "cats"):
        return [str(c) for c in value.cats]
    if hasattr(value, "dt"):
        dt = value.dt
        return dt.isoformat()
    return str(value)


def instant(value):
    """A date-time with a zone as its UTC instant, else None."""
    dt = getattr(value, "dt", None)
    if getattr(dt, "tzinfo", None) is None or dt.utcoffset() is None:
        return None
    return dt.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def component(c):
    props = {}
    params = {}
    utc = {}
    for name, value in c.property_items(recursive=False):
        if name in ("BEGIN", "END"):
            continue
        props.setdefault(name, []).append(text(value))
        if instant(value) is not None:
            utc[name] = instant(value)
        if hasattr(value, "params") and value.params:
            params.setdefault(name, []).append(dict(value.params))
    return {"name": c.name, "props": props, "params": params, "utc": utc}


def read(path, want):
    data = open(path, "rb").read()
    out = {"path": path, "lines": line_facts(data), "categories": categories(data)}
    try:
        cals = icalendar.Calendar.from_ical(data, multiple=True)
    except Exception as e:  # the parser's own words
        out["error"] = "%s: %s" % (type(e).__name__, e)
        return out
    out["calendars"] = []
    for cal in cals:
        entry = component(cal)
        entry["subcomponents"] = [component(s) for s in cal.walk() if s is not cal]
        entry["errors"] = [str(e) for s in cal.walk() for e in getattr(s, "errors", [])]
        out["calendars"].append(entry)
    return out


def main():
    for path in sys.argv[1:]:
        print(json.dumps(read(path, None), default=str))


main()
