"""The stored records of a rich-text item, read straight from its bytes.

Shared by the test scripts of this folder that decode items on their own,
without the engine: each record's signature and its bytes, in order, as the
three record header forms (byte, word and long lengths) store them, odd
lengths padded to a word.
"""

import struct


def records(data):
    """(signature, bytes) of each stored record, in order."""
    out = []
    at = 0
    while at + 2 <= len(data):
        lo, hi = data[at], data[at + 1]
        if hi == 0xFF:
            if at + 4 > len(data):
                break
            sig, length = 0xFF00 | lo, struct.unpack_from('<H', data, at + 2)[0]
        elif hi == 0x00:
            if at + 6 > len(data):
                break
            sig, length = lo, struct.unpack_from('<I', data, at + 2)[0]
        else:
            sig, length = lo, hi
        if length == 0 or at + length > len(data):
            break
        out.append((sig, data[at:at + length]))
        at += length + (length & 1)
    return out
