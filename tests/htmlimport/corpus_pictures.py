#!/usr/bin/env python3
"""The pictures of mail messages as files, for the picture import tests.

  corpus_pictures.py FOLDER EML...

Every GIF and PNG image part of the messages (decoded by the email package)
that Pillow opens is written into FOLDER as picN.gif / picN.png, and each
PNG also as a JPEG and a GIF that Pillow draws from its pixels (picN.jpg,
picN.gif; its colours on white where the PNG is transparent): the messages'
own JPEG parts are no pictures and their one GIF is one Pillow cannot open.
Prints one JSON list: per file its name, type ("gif", "png", "jpeg") and the
width and height Pillow reads.
Exit 77 when a reader is missing.
"""
import email
import email.policy
import io
import json
import os
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit(77)


def size_of(data):
    try:
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            return im.width, im.height
    except Exception:
        return None


def main():
    folder, messages = sys.argv[1], sys.argv[2:]
    out = []

    def write(name, kind, data, size):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        out.append({"name": name, "type": kind, "width": size[0], "height": size[1]})

    for path in messages:
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        for part in msg.walk():
            kind = {"image/gif": "gif", "image/png": "png"}.get(part.get_content_type())
            if kind is None or part.is_multipart():
                continue
            data = part.get_payload(decode=True) or b""
            size = size_of(data)
            if size is None:
                continue
            n = len(out)
            write("pic%d.%s" % (n, kind), kind, data, size)
            if kind != "png":
                continue
            with Image.open(io.BytesIO(data)) as im:
                rgba = im.convert("RGBA")
            flat = Image.new("RGB", rgba.size, (255, 255, 255))
            flat.paste(rgba, mask=rgba.split()[3])
            for kind, form, ext in (("jpeg", "JPEG", "jpg"), ("gif", "GIF", "gif")):
                drawn = io.BytesIO()
                flat.save(drawn, form)
                write("pic%d.%s" % (len(out), ext), kind, drawn.getvalue(), flat.size)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
