#!/usr/bin/env python3
"""An independent reading of graphic properties, and the readers of the
pictures and messages the graphic tests make.

bodies RANGES_JSON: RANGES_JSON holds a list of {"file": PATH, "ranges":
[[first, last], ...]}: each PATH a body's stored records (little-endian, as
the item keeps them), each range a graphic target's first and last record
number (1-based). Prints, per file, per range, the properties read from the
records there: format, extension, width and height in pixels, unit, ratio,
storage, data length and the MD5 of the image data.

pictures CORPUS OUTDIR MESSAGE...: the first image part of each message
(CORPUS/mail/stalwart/MESSAGE.eml, as Python's email decodes it) written
into OUTDIR; prints [{"file", "type", "format", "width", "height", "md5"}]
(format and sizes by Pillow).

message EML: the image parts of a message ExportToMIME wrote: their
Content-ID (without brackets), MIME type, MD5, and Pillow's format and
size, as a JSON list.
"""
import email
import email.policy
import hashlib
import io
import json
import os
import struct
import sys

from stored_records import records

GRAPHIC = 0x99
IMAGEHEADER = 0x7D
IMAGEHEADER2 = 0x52
IMAGESEGMENT = 0x7C
BITMAPHEADER = 0x95
BITMAPSEGMENT = 0x96
STORAGELINK = 0xFFC4
TEXT = 0xFF85
HOTSPOT_ENDS = (0x7F, 0xAA, 0xAE)
LINKS = (0xFF5A, 0xFF71, 0xFF78, 0xFFF6)


def u16(rec, at):
    return struct.unpack_from('<H', rec, at)[0] if len(rec) >= at + 2 else 0


def u32(rec, at):
    return struct.unpack_from('<I', rec, at)[0] if len(rec) >= at + 4 else 0


# Stored layouts (packed): graphic: header 6, DestSize w/h 6..10, CropSize
# 10..14, CropOffset 14..22, fResize 22, Version 24, bFlags 25. Image
# header: header 6, type 6, width 8, height 10, data size 12, segment count
# 16. Second image header (byte header): type 2, data size 4. Image segment:
# header 6, data size 6, segment size 8, data from 10. Bitmap header: header
# 6, Dest 6, Crop 10, Flags 14, reserved 16, 18; width 22, height 24.
# Bitmap segment: header 6, reserved 6..14, scanlines 14, data size 16.
# Storage link: header 4, type 4.


def image_kind(recs, i):
    t = u16(recs[i][1], 6)
    if t == 2:
        return 'JPEG'
    if t == 3:
        return 'PNG'
    if t != 1 and i + 1 < len(recs) and recs[i + 1][0] == IMAGEHEADER2:
        return 'PNG'
    return 'GIF'


def resource(recs, i):
    """The image-resource test of the image header at i: (formula, name)
    of the shared image its link names, or None."""
    if u32(recs[i][1], 16) != 0:
        return None
    for sig, rec in recs[i + 1:]:
        if sig in LINKS:
            if u16(rec, 8) != 3 or u16(rec, 10) != 19:
                return None
            at = 26 + u16(rec, 14) + u16(rec, 16) + 8
            return bool(u32(rec, 4) & 1), rec[at:at + u16(rec, 12)].decode('latin-1')
        if sig in (TEXT, 0xAA, STORAGELINK):
            return None
    return None


def image_data(recs, i):
    """The picture's bytes behind the image header at i: the segments'
    data, cut at the stated size (the second header's when there is one)."""
    j = i + 1
    stated = u32(recs[i][1], 12)
    if j < len(recs) and recs[j][0] == IMAGEHEADER2:
        stated = u32(recs[j][1], 4)
        j += 1
    data = b''
    while j < len(recs) and recs[j][0] == IMAGESEGMENT:
        rec = recs[j][1]
        data += rec[10:10 + u16(rec, 6)]
        j += 1
    data = data[:stated]
    return data + b'\0' * (stated - len(data))


def graphic(recs, first, last):
    run = list(range(first - 1, last))
    out = {'format': 'Undetermined', 'ext': '', 'width': None, 'height': None, 'unit': '',
           'ratio': '', 'storage': '', 'len': 0, 'md5': '', 'pixels': ''}
    for i in run:
        sig, rec = recs[i]
        if sig == BITMAPHEADER:
            out['format'], out['ext'], out['md5'] = 'Notes Bitmap', 'bmp', ''
            w, h = u16(rec, 22), u16(rec, 24)
        elif sig == STORAGELINK and u16(rec, 4) == 4:
            out['format'], out['ext'] = 'URL reference', ''
            continue
        elif sig == IMAGEHEADER:
            kind = image_kind(recs, i)
            out['ext'] = {'JPEG': 'jpg', 'PNG': 'png', 'GIF': 'gif'}[kind]
            shared = resource(recs, i)
            if shared is None:
                out['format'] = kind
                out['md5'] = hashlib.md5(image_data(recs, i)).hexdigest()
            else:
                out['format'] = kind + ' Image Resource' + (' (formula)' if shared[0] else '')
                out['md5'] = ''  # the resource lies in a database the test has not
                if not shared[0]:
                    out['resource'] = shared[1]
            w, h = u16(rec, 8), u16(rec, 10)
        else:
            continue
        if out['width'] is None and w and h:
            out['width'], out['height'] = w, h
            out['ratio'] = '%5.4f' % (w / h)
        break
    for i in run:
        sig, rec = recs[i]
        if sig == IMAGEHEADER:
            out['len'] += u32(rec, 12)
        elif sig == IMAGEHEADER2:
            out['len'] += u32(rec, 4)
        elif sig == BITMAPSEGMENT:
            out['len'] += u16(rec, 16)
    for i in run:
        sig, rec = recs[i]
        if sig != GRAPHIC:
            continue
        out['pixels'] = 'TRUE' if rec[25] & 1 else 'FALSE'
        resized, gw, gh = u16(rec, 22), u16(rec, 6), u16(rec, 8)
        if resized and gh:
            out['unit'] = 'pixels' if rec[25] & 1 else 'inches'
            out['gw'], out['gh'] = gw, gh
        storage = 'Undetermined'
        for sig2, rec2 in recs[i + 1:]:
            if sig2 in (GRAPHIC, TEXT) or sig2 in HOTSPOT_ENDS:
                break
            if sig2 in (IMAGESEGMENT, BITMAPSEGMENT):
                storage = 'Inline'
                break
            if sig2 == STORAGELINK:
                t = u16(rec2, 4)
                storage = {1: 'Storage Link Attachment', 4: 'Storage Link URL'}.get(t, 'Storage Link')
                break
            if sig2 in LINKS:
                storage = 'Unknown'
                if u16(rec2, 8) == 3 and u16(rec2, 10) == 19:
                    storage = 'Image Resource (formula)' if u32(rec2, 4) & 1 else 'Image Resource'
                break
        out['storage'] = storage
        break
    if not out['unit'] and out['width']:
        out['unit'] = 'pixels'
    for name, at in (('Width', 0), ('Height', 2)):
        out[name], out[name + 'PX'] = size(recs, run, at)
    return out


def size(recs, run, at):
    """GraphicWidth (or Height) and its pixel form, by the first record
    that tells it; None where image data would have to be read."""
    for i in run:
        sig, rec = recs[i]
        if sig == GRAPHIC:
            v = u16(rec, 6 + at)
            if u16(rec, 22) and v:
                if rec[25] & 1:
                    return '%d' % v, '%d' % v
                return '%5.3f' % (v / 1440.0), '%d' % (v // 15)
        elif sig == BITMAPHEADER and u16(rec, 22 + at):
            return '%d' % u16(rec, 22 + at), '%d' % u16(rec, 22 + at)
        elif sig == IMAGEHEADER and u16(rec, 8 + at):
            return '%d' % u16(rec, 8 + at), '%d' % u16(rec, 8 + at)
        elif sig == IMAGESEGMENT:
            return None, None
    return '', ''


def bodies(path):
    result = []
    for entry in json.load(open(path)):
        recs = records(open(entry['file'], 'rb').read())
        result.append([graphic(recs, a, b) for a, b in entry['ranges']])
    print(json.dumps(result))


def pillow(data, mime_type):
    """Pillow's format and size of a picture; for bytes it cannot read as
    one (a part of the corpus named a picture), the MIME subtype and 0, 0."""
    from PIL import Image, UnidentifiedImageError
    try:
        with Image.open(io.BytesIO(data)) as im:
            return im.format, im.size[0], im.size[1]
    except UnidentifiedImageError:
        return mime_type.split('/')[1].upper(), 0, 0


def pictures(corpus, outdir, names):
    out = []
    for name in names:
        path = os.path.join(corpus, 'mail', 'stalwart', name + '.eml')
        with open(path, 'rb') as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        for part in msg.walk():
            if part.get_content_maintype() != 'image':
                continue
            data = part.get_payload(decode=True)
            fmt, w, h = pillow(data, part.get_content_type())
            file = os.path.join(outdir, name.replace('/', '_') + '.' + fmt.lower())
            with open(file, 'wb') as f:
                f.write(data)
            out.append({'file': file, 'type': part.get_content_type(), 'format': fmt,
                        'width': w, 'height': h, 'md5': hashlib.md5(data).hexdigest()})
            break
    print(json.dumps(out))


def message(path):
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = []
    for part in msg.walk():
        if part.get_content_maintype() != 'image':
            continue
        data = part.get_payload(decode=True)
        fmt, w, h = pillow(data, part.get_content_type())
        out.append({'cid': str(part.get('Content-ID', '')).strip('<>'),
                    'type': part.get_content_type(), 'md5': hashlib.md5(data).hexdigest(),
                    'format': fmt, 'width': w, 'height': h})
    print(json.dumps(out))


if __name__ == '__main__':
    if sys.argv[1] == 'bodies':
        bodies(sys.argv[2])
    elif sys.argv[1] == 'pictures':
        pictures(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        message(sys.argv[2])
