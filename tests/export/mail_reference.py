#!/usr/bin/env python3
"""Reference readings for the mail address and date tests, by Python's own
email, icalendar and dateutil packages. Each command prints one JSON value.

  spam DXL                  addr-specs email.utils.getaddresses finds in the
                            stored RFC 822 header text of each address item
  stalwart DIR              the From, To and Cc entries of the reference parses
  headers FILE              header lines read with policy.default: names and
                            defects
  zones FILE YEAR           VTIMEZONEs of an iCalendar file loaded with icalendar;
                            each zone's transition dates in YEAR by dateutil's
                            rrule, with the offsets it moves to
  zoneinfo NAME YEAR        the transition dates of a zoneinfo zone in YEAR
  rfc822date TEXT           the UTC time email.utils reads from a mail date
"""
import base64
import datetime
import email
import email.policy
import email.utils
import glob
import json
import os
import re
import struct
import sys


def stored_headers(dxl):
    text = open(dxl, encoding="utf-8").read()
    out = {}
    for name, data in re.findall(
            r"<item name='([^']+)'[^>]*>\s*<rawitemdata type='502'>([^<]*)</rawitemdata>", text):
        raw = base64.b64decode("".join(data.split()))
        raw = raw[2:]  # the type word
        version, flags, native, name_len, delim_len, body_len = struct.unpack("<HIHHHH", raw[:14])
        at = 14 + native
        header = raw[at:at + name_len + delim_len + body_len].decode("latin-1")
        out.setdefault(name, header)
    return out


def spam(dxl):
    result = {}
    for name, header in stored_headers(dxl).items():
        if name not in ("SendTo", "From", "CopyTo"):
            continue
        value = header.split(":", 1)[1]
        result[name] = [a for _, a in email.utils.getaddresses([value]) if a]
    print(json.dumps(result))


def needs_quotes(name):
    return any(c in name for c in '()<>[]:;@\\,."')


def stalwart(folder):
    entries = []
    for path in sorted(glob.glob(os.path.join(folder, "*", "*.json"))):
        parse = json.load(open(path, encoding="utf-8"))
        for part in parse.get("parts", []):
            for h in part.get("headers", []):
                if h["name"] not in ("from", "to", "cc"):
                    continue
                value = h["value"]
                if not isinstance(value, dict) or "Address" not in value:
                    continue
                lst = value["Address"].get("List") or []
                for a in lst:
                    address, name = a.get("address"), a.get("name")
                    if not address or "@" not in address:
                        continue
                    if name:
                        shown = '"%s"' % name.replace('"', "'") if needs_quotes(name) else name
                        entry = "%s <%s>" % (shown, address)
                        display = name.replace('"', "'")
                    else:
                        entry = address
                        display = address.split("@", 1)[0]
                    entries.append({"origin": os.path.relpath(path, folder), "entry": entry,
                                    "address": address, "display": display})
    print(json.dumps(entries))


def headers(path):
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw + b"\n\nbody\n", policy=email.policy.default)
    out = {"names": [], "defects": [str(d) for d in msg.defects], "values": {}}
    for name in msg.keys():
        h = msg[name] if msg.get_all(name) and len(msg.get_all(name)) == 1 else None
        out["names"].append(name)
        for v in msg.get_all(name):
            out["defects"] += [name + ": " + str(d) for d in getattr(v, "defects", [])]
            out["values"].setdefault(name, str(v))
    print(json.dumps(out))


def zones(path, year):
    from dateutil import rrule
    import icalendar
    cal = icalendar.Calendar.from_ical(open(path, "rb").read())
    out = {}
    for tz in cal.walk("VTIMEZONE"):
        tzid = str(tz["TZID"])
        moves = []
        for sub in tz.subcomponents:
            start = sub["DTSTART"].dt
            to = sub["TZOFFSETTO"].td
            frm = sub["TZOFFSETFROM"].td
            if "RRULE" in sub:
                rule = rrule.rrulestr(sub["RRULE"].to_ical().decode(), dtstart=start)
                days = [d for d in rule.between(datetime.datetime(year, 1, 1),
                                                datetime.datetime(year + 1, 1, 1), inc=True)]
            else:
                days = [start] if start.year == year else []
            for d in days:
                moves.append({"date": d.strftime("%Y-%m-%d"), "kind": sub.name,
                              "to": int(to.total_seconds() // 60),
                              "from": int(frm.total_seconds() // 60)})
        out[tzid] = sorted(moves, key=lambda m: m["date"])
    print(json.dumps(out))


def zoneinfo(name, year):
    from zoneinfo import ZoneInfo
    z = ZoneInfo(name)
    moves = []
    t = datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc)
    previous = t.astimezone(z).utcoffset()
    while t.year == year:
        t += datetime.timedelta(hours=1)
        offset = t.astimezone(z).utcoffset()
        if offset != previous:
            moves.append({"date": t.astimezone(z).strftime("%Y-%m-%d"),
                          "to": int(offset.total_seconds() // 60)})
            previous = offset
    print(json.dumps(moves))


def rfc822date(text):
    d = email.utils.parsedate_to_datetime(text)
    print(json.dumps(d.astimezone(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "spam":
        spam(args[0])
    elif command == "stalwart":
        stalwart(args[0])
    elif command == "headers":
        headers(args[0])
    elif command == "zones":
        zones(args[0], int(args[1]))
    elif command == "zoneinfo":
        zoneinfo(args[0], int(args[1]))
    elif command == "rfc822date":
        rfc822date(args[0])
    else:
        sys.exit("unknown command " + command)
