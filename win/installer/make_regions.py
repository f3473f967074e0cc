#!/usr/bin/env python3
"""Writes the installer's two unfilled placeholder regions into the folder given."""
import os
import sys


def region(name, lines):
    opening = ("<thesearchtextuploader" + name + ">").encode("ascii")
    closing = ("</thesearchtextuploader" + name + ">").encode("ascii")
    return opening + b"\r\n" + (b"\xef" * 255 + b"\r\n") * lines + closing + b"\r\n"


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for file_name, data in (("settings_region.bin", region("cfg", 39)),
                        ("icon_region.bin", region("ico", 389))):
    with open(os.path.join(out, file_name), "wb") as f:
        f.write(data)
