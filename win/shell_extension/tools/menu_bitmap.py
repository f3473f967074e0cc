#!/usr/bin/env python3
"""Writes the context menu's bitmap: 16 x 16, 24 bits, an upward arrow over a tray.

Drawn here rather than kept as a binary file, so the picture is reviewable as text.
Usage: menu_bitmap.py OUTPUT.bmp
"""
import struct
import sys

SIZE = 16
ROWS = [  # top row first; '#' arrow, 'o' tray, '.' background (the menu's white)
    "................",
    ".......##.......",
    "......####......",
    ".....######.....",
    "....########....",
    "...##########...",
    ".......##.......",
    ".......##.......",
    ".......##.......",
    ".......##.......",
    ".......##.......",
    "..o..........o..",
    "..o..........o..",
    "..oooooooooooo..",
    "..oooooooooooo..",
    "................",
]
COLOURS = {  # blue, green, red as a bitmap stores them
    ".": (0xFF, 0xFF, 0xFF),
    "#": (0xD0, 0x70, 0x10),
    "o": (0x50, 0x50, 0x50),
}


def bitmap() -> bytes:
    assert len(ROWS) == SIZE and all(len(row) == SIZE for row in ROWS)
    stride = (SIZE * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(ROWS):  # bottom-up, as a positive height says
        line = bytearray()
        for cell in row:
            line += bytes(COLOURS[cell])
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + bytes(pixels)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(bitmap())
