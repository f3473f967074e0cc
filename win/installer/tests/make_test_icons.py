#!/usr/bin/env python3
"""Writes an icon file of small, valid bitmap images, each image's pixels filled with its
own byte so a copy can be told apart.

    make_test_icons.py OUT.ico [SIZE:BITS ...] [--fill N]

Without images: the nine of the stand-in Uploader (16, 32, 48 pixels at 4, 8, 32 bits)."""
import struct
import sys


def image(size, bits, fill):
    colors = 1 << bits if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    palette = bytes(4 * colors)
    stride = ((size * bits + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    return header + palette + bytes([fill]) * (stride * size) + bytes(mask_stride * size)


args = sys.argv[1:]
out = args.pop(0)
fill = 0x10
if "--fill" in args:
    at = args.index("--fill")
    fill = int(args[at + 1])
    del args[at:at + 2]
specs = [tuple(int(v) for v in a.split(":")) for a in args] or \
    [(size, bits) for size in (16, 32, 48) for bits in (4, 8, 32)]
offset = 6 + 16 * len(specs)
directory = b""
data = b""
for index, (size, bits) in enumerate(specs):
    body = image(size, bits, fill + index)
    colors = 1 << bits if bits < 8 else 0
    directory += struct.pack("<BBBBHHII", size, size, colors, 0, 1, bits, len(body), offset)
    offset += len(body)
    data += body
with open(out, "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, len(specs)) + directory + data)
