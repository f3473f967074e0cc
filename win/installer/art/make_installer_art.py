#!/usr/bin/python3
"""Draws the installer wizard's pictures and writes them with a resource script.

Usage: make_installer_art.py OUTPUT_FOLDER

Writes side.bmp (the picture beside the welcome, completed and failed pages), caption.bmp
(behind the title and subtitle of the other pages), installer.ico (the window icon: 32-bit
images with alpha) and installer_art.rc naming them. The icon's single images are filed
under ids of the installer's own range, so the script links beside others without clashes.
Standard library only.
"""
import math
import os
import struct
import sys

SIDE_SIZE = (164, 309)
CAPTION_SIZE = (495, 58)
ICON_SIZES = (32, 16)
FIRST_IMAGE_ID = 3001

NAVY = (0.09, 0.18, 0.38)
TEAL = (0.10, 0.55, 0.62)
PAPER = (1.0, 1.0, 1.0)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def arrow_cover(x, y, cx, cy, size):
    """Coverage of an upward arrow (the uploader's sign) centred at cx, cy."""
    n = 3
    hits = 0
    for sy in range(n):
        for sx in range(n):
            px = (x + (sx + 0.5) / n - cx) / size
            py = (y + (sy + 0.5) / n - cy) / size
            head = -0.5 <= py <= 0.0 and abs(px) <= (py + 0.5)
            shaft = 0.0 <= py <= 0.5 and abs(px) <= 0.18
            if head or shaft:
                hits += 1
    return hits / (n * n)


def cloud_cover(x, y, cx, cy, r):
    bumps = ((cx - r, cy, r * 0.8), (cx, cy - r * 0.5, r), (cx + r, cy, r * 0.75))
    inside = any((x - bx) ** 2 + (y - by) ** 2 <= br * br for bx, by, br in bumps)
    base = cx - r * 1.7 <= x <= cx + r * 1.7 and cy <= y <= cy + r * 0.8
    return 1.0 if inside or base else 0.0


def side_picture():
    w, h = SIDE_SIZE
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            c = mix(NAVY, TEAL, y / (h - 1))
            # soft diagonal light
            c = mix(c, PAPER, 0.08 * (1 + math.sin((x + y) / 23.0)) / 2)
            cov = cloud_cover(x, y, w / 2, 110, 26)
            if cov:
                c = mix(c, PAPER, 0.9 * cov)
            a = arrow_cover(x, y, w / 2, 118, 46)
            if a:
                c = mix(c, NAVY, a)
            row.append(c)
        rows.append(row)
    return rows


def caption_picture():
    w, h = CAPTION_SIZE
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            t = max(0.0, (x - w * 0.55) / (w * 0.45))
            c = mix(PAPER, mix(PAPER, TEAL, 0.35), t)
            if y >= h - 2:
                c = (0.75, 0.78, 0.82)
            cov = cloud_cover(x, y, w - 40, 30, 10)
            if cov:
                c = mix(c, PAPER, 0.95)
            a = arrow_cover(x, y, w - 40, 32, 20)
            if a:
                c = mix(c, NAVY, a)
            row.append(c)
        rows.append(row)
    return rows


def bmp24(rows):
    h = len(rows)
    w = len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((int(b * 255 + 0.5), int(g * 255 + 0.5), int(r * 255 + 0.5)))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(data), 0, 0,
                               14 + len(header)) + header + data


def icon_image(size):
    """A rounded square in navy and teal with the arrow, as a 32-bit DIB with its mask."""
    pixels = []
    r = size * 0.2
    for y in range(size):
        for x in range(size):
            n = 4
            inside = 0
            for sy in range(n):
                for sx in range(n):
                    px = x + (sx + 0.5) / n
                    py = y + (sy + 0.5) / n
                    cx = min(max(px, r), size - r)
                    cy = min(max(py, r), size - r)
                    if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                        inside += 1
            alpha = inside / (n * n)
            c = mix(NAVY, TEAL, y / (size - 1))
            a = arrow_cover(x, y, size / 2, size / 2, size * 0.75)
            c = mix(c, PAPER, a)
            pixels.append((c, alpha))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            (rr, gg, bb), a = pixels[y * size + x]
            data += bytes((int(bb * 255 + 0.5), int(gg * 255 + 0.5), int(rr * 255 + 0.5),
                           int(a * 255 + 0.5)))
    mask_stride = ((size + 31) // 32) * 4
    data += b"\0" * (mask_stride * size)
    return header + bytes(data)


def icon_file(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, image in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image),
                           offset + len(body))
        body += image
    return out + body


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "side.bmp"), "wb") as f:
        f.write(bmp24(side_picture()))
    with open(os.path.join(folder, "caption.bmp"), "wb") as f:
        f.write(bmp24(caption_picture()))
    images = [(size, icon_image(size)) for size in ICON_SIZES]
    # Single images and the group written out by hand, so the image ids are ours.
    group = struct.pack("<HHH", 0, 1, len(images))
    lines = ["// Written by make_installer_art.py.", "LANGUAGE 0, 1"]
    for i, (size, image) in enumerate(images):
        name = "icon_%d.bin" % size
        with open(os.path.join(folder, name), "wb") as f:
            f.write(image)
        group += struct.pack("<BBBBHHIH", size % 256, size % 256, 0, 0, 1, 32, len(image),
                             FIRST_IMAGE_ID + i)
        lines.append('%d 3 "%s"' % (FIRST_IMAGE_ID + i, name))
    with open(os.path.join(folder, "installer_icon_group.bin"), "wb") as f:
        f.write(group)
    with open(os.path.join(folder, "installer.ico"), "wb") as f:
        f.write(icon_file(images))
    lines.append('106 14 "installer_icon_group.bin"')
    lines.append('137 BITMAP "side.bmp"')
    lines.append('138 BITMAP "caption.bmp"')
    with open(os.path.join(folder, "installer_art.rc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
