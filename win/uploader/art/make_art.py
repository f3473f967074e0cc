#!/usr/bin/python3
"""Draws the Uploader's pictures and writes them with a resource script.

Usage: make_art.py OUTPUT_FOLDER

Writes icons (32-bit BMP-in-ICO images with alpha, filed as single icon images and icon
groups so every image id comes from our own range), the basket bitmap and the animations
(uncompressed 24-bit RIFF AVI), and uploader_art.rc naming them. Standard library only, so
the build needs nothing beyond Python.
"""
import math
import os
import struct
import sys

# Ids of the single icon images (RT_ICON): our own range, so several scripts can be linked
# into one program without two images under one id.
FIRST_IMAGE_ID = 2201


class Canvas:
    """RGBA floats, drawn with 4x4 supersampling for smooth edges."""

    SAMPLES = 4

    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(background) for _ in range(width * height)]

    def _blend(self, x, y, colour, coverage):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        r, g, b, a = colour
        a *= coverage
        p = self.pixels[y * self.width + x]
        out_a = a + p[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = (c * a + p[i] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def fill(self, inside, colour, box=None):
        """Fills where inside(x, y) holds (coordinates in pixels, 0..width)."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        n = self.SAMPLES
        for y in range(max(0, int(y0)), min(self.height, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.width, int(math.ceil(x1)))):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                            hits += 1
                self._blend(x, y, colour, hits / (n * n))

    def polygon(self, points, colour):
        def inside(px, py):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs), min(ys), max(xs) + 1, max(ys) + 1))

    def circle(self, cx, cy, radius, colour):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius, colour,
                  (cx - radius, cy - radius, cx + radius + 1, cy + radius + 1))

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.fill(inside, colour, (x0, y0, x1 + 1, y1 + 1))

    def vertical_gradient(self, x0, y0, x1, y1, radius, top, bottom):
        for row in range(int(y0), int(math.ceil(y1))):
            t = (row - y0) / max(1.0, (y1 - y0))
            colour = tuple(top[i] + (bottom[i] - top[i]) * t for i in range(4))
            ry0, ry1 = max(y0, row), min(y1, row + 1)

            def inside(x, y, ry0=ry0, ry1=ry1):
                if not (x0 <= x <= x1 and ry0 <= y <= ry1 and y0 <= y <= y1):
                    return False
                cx = min(max(x, x0 + radius), x1 - radius)
                cy = min(max(y, y0 + radius), y1 - radius)
                return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
            self.fill(inside, colour, (x0, row, x1 + 1, row + 1))

    def bgra_rows_bottom_up(self):
        rows = []
        for y in range(self.height - 1, -1, -1):
            row = bytearray()
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                row += bytes((clamp(b), clamp(g), clamp(r), clamp(a)))
            rows.append(bytes(row))
        return rows

    def bgr_rows_bottom_up(self):
        """Opaque 24-bit rows, each padded to 4 bytes."""
        rows = []
        for y in range(self.height - 1, -1, -1):
            row = bytearray()
            for x in range(self.width):
                r, g, b, _ = self.pixels[y * self.width + x]
                row += bytes((clamp(b), clamp(g), clamp(r)))
            row += b"\0" * ((4 - len(row) % 4) % 4)
            rows.append(bytes(row))
        return rows


def clamp(v):
    return max(0, min(255, int(round(v * 255))))


def rgb(r, g, b, a=1.0):
    return (r / 255, g / 255, b / 255, a)


BLUE_TOP = rgb(74, 144, 226)
BLUE_BOTTOM = rgb(25, 82, 170)
WHITE = rgb(255, 255, 255)
GREEN = rgb(46, 160, 67)
DARK = rgb(40, 48, 60)
GREY = rgb(150, 150, 150)
FACE = rgb(240, 240, 240)
RED = rgb(200, 50, 40)
PAPER = rgb(252, 252, 248)
BROWN = rgb(166, 110, 50)
BROWN_DARK = rgb(110, 70, 30)


def arrow(canvas, cx, top, width, height, colour):
    """An upward arrow: head of half the height, shaft of a third of the width."""
    head = height * 0.5
    shaft = width / 3
    canvas.polygon([(cx, top), (cx + width / 2, top + head), (cx + shaft / 2, top + head),
                    (cx + shaft / 2, top + height), (cx - shaft / 2, top + height),
                    (cx - shaft / 2, top + head), (cx - width / 2, top + head)], colour)


def tray(canvas, x0, y0, x1, y1, colour):
    """An open tray: a U shape seen from the front."""
    t = max(1.0, (x1 - x0) / 10)
    canvas.polygon([(x0, y0), (x0 + t, y0), (x0 + t, y1 - t), (x1 - t, y1 - t), (x1 - t, y0),
                    (x1, y0), (x1, y1), (x0, y1)], colour)


def program_icon(size):
    c = Canvas(size, size)
    s = size / 16
    c.vertical_gradient(0.5 * s, 0.5 * s, 15.5 * s, 15.5 * s, 3 * s, BLUE_TOP, BLUE_BOTTOM)
    arrow(c, 8 * s, 2.5 * s, 8 * s, 8 * s, WHITE)
    tray(c, 3.5 * s, 9.5 * s, 12.5 * s, 13.5 * s, WHITE)
    return c


def tray_frame(size, frame):
    """Frame 0 shows the arrow resting in the tray; 1..4 lift it step by step."""
    c = Canvas(size, size)
    s = size / 16
    tray(c, 1.5 * s, 9 * s, 14.5 * s, 15 * s, DARK)
    lift = [0, 1.5, 3, 4.5, 6][frame] * s
    arrow(c, 8 * s, 6.5 * s - lift, 9 * s, 8 * s, GREEN)
    return c


def chevrons(down):
    c = Canvas(16, 16)
    for base in (3.0, 8.0):
        if down:
            pts = [(3, base), (8, base + 4), (13, base), (13, base + 2), (8, base + 6), (3, base + 2)]
        else:
            pts = [(3, base + 5), (8, base + 1), (13, base + 5), (13, base + 7), (8, base + 3),
                   (3, base + 7)]
            pts = [(x, y - 1) for x, y in pts]
        c.polygon(pts, BLUE_BOTTOM)
    return c


def basket_bitmap():
    c = Canvas(42, 42, GREY)
    # The basket: a trapezoid with a rim and woven strips.
    c.polygon([(5, 22), (37, 22), (33, 39), (9, 39)], BROWN)
    c.rounded_rect(3, 19, 39, 23, 1.5, BROWN_DARK)
    for x in (12, 18, 24, 30):
        c.polygon([(x, 23), (x + 1.6, 23), (x + 0.8, 39), (x - 0.8, 39)], BROWN_DARK)
    c.polygon([(7, 30), (35, 30), (35, 31.5), (7, 31.5)], BROWN_DARK)
    arrow(c, 21, 2, 16, 16, WHITE)
    arrow(c, 21, 4, 11, 12, GREEN)
    return c


def icon_image(canvas):
    """One icon image: BITMAPINFOHEADER (double height), BGRA rows, AND mask."""
    w, h = canvas.width, canvas.height
    xor = b"".join(canvas.bgra_rows_bottom_up())
    mask_row = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(w):
            if canvas.pixels[y * w + x][3] < 0.5 / 255:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + bytes(mask)


def ico_file(images):
    """A .ico file of (canvas, image bytes) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for canvas, data in images:
        out += struct.pack("<BBBBHHII", canvas.width % 256, canvas.height % 256, 0, 0, 1, 32,
                           len(data), offset + len(body))
        body += data
    return out + body


def group_directory(entries):
    """An icon group resource: (canvas, image bytes, image id) entries."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    for canvas, data, image_id in entries:
        out += struct.pack("<BBBBHHIH", canvas.width % 256, canvas.height % 256, 0, 0, 1, 32,
                           len(data), image_id)
    return out


def bmp_file(canvas):
    rows = b"".join(canvas.bgr_rows_bottom_up())
    header = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(rows),
                         2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + 40) + header + rows


def chunk(fourcc, data):
    out = fourcc + struct.pack("<I", len(data)) + data
    return out + (b"\0" if len(data) % 2 else b"")


def riff_list(kind, fourcc, data):
    return chunk(kind, fourcc + data)


def avi_file(frames, micro_seconds_per_frame):
    """Uncompressed 24-bit DIB frames in one video stream, with an index."""
    width, height = frames[0].width, frames[0].height
    frame_data = [b"".join(f.bgr_rows_bottom_up()) for f in frames]
    frame_size = len(frame_data[0])
    avih = struct.pack("<IIIIIIIIII4I", micro_seconds_per_frame, frame_size * 10, 0, 0x10,
                       len(frames), 0, 1, frame_size, width, height, 0, 0, 0, 0)
    strh = (b"vids" + b"DIB " + struct.pack("<IHHIIIIIIII", 0, 0, 0, 0, micro_seconds_per_frame,
                                          1000000, 0, len(frames), frame_size, 0xFFFFFFFF, 0)
            + struct.pack("<hhhh", 0, 0, width, height))
    strf = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, frame_size, 0, 0, 0, 0)
    hdrl = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih)
                     + riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi_body = b""
    index = b""
    for data in frame_data:
        # Index offsets count from the "movi" type code.
        index += b"00db" + struct.pack("<III", 0x10, 4 + len(movi_body), len(data))
        movi_body += chunk(b"00db", data)
    movi = riff_list(b"LIST", b"movi", movi_body)
    return riff_list(b"RIFF", b"AVI ", hdrl + movi + chunk(b"idx1", index))


ANIM_W, ANIM_H = 64, 32


def computer(c, x, colour):
    c.rounded_rect(x, 5, x + 14, 17, 1.5, DARK)
    c.polygon([(x + 2, 7), (x + 12, 7), (x + 12, 15), (x + 2, 15)], colour)
    c.polygon([(x + 5, 17), (x + 9, 17), (x + 10, 21), (x + 4, 21)], DARK)
    c.polygon([(x + 1, 21), (x + 13, 21), (x + 13, 23), (x + 1, 23)], DARK)


def server(c, x):
    for i, y in enumerate((4, 11, 18)):
        c.rounded_rect(x, y, x + 14, y + 6, 1, DARK)
        c.circle(x + 11, y + 3, 1.2, GREEN if i == 1 else rgb(120, 200, 120))


def connecting_frames():
    frames = []
    for f in range(8):
        c = Canvas(ANIM_W, ANIM_H, FACE)
        computer(c, 2, BLUE_TOP)
        server(c, 48)
        for i in range(5):
            lit = i == f % 5 or (f >= 5 and i == 4 - (f - 5))
            c.circle(21 + i * 5.5, 14, 1.9, GREEN if lit else rgb(170, 170, 170))
        frames.append(c)
    return frames


def document(c, x, y, colour=PAPER):
    c.polygon([(x, y), (x + 7, y), (x + 10, y + 3), (x + 10, y + 13), (x, y + 13)], DARK)
    c.polygon([(x + 1, y + 1), (x + 6.5, y + 1), (x + 9, y + 3.5), (x + 9, y + 12),
               (x + 1, y + 12)], colour)
    for row in (5, 7.5, 10):
        c.polygon([(x + 2.5, y + row), (x + 7.5, y + row), (x + 7.5, y + row + 0.9),
                   (x + 2.5, y + row + 0.9)], rgb(150, 160, 180))


def upload_frames():
    frames = []
    for f in range(8):
        c = Canvas(ANIM_W, ANIM_H, FACE)
        computer(c, 2, BLUE_TOP)
        server(c, 48)
        # A document travels from the computer up and over to the server.
        t = f / 7
        x = 16 + t * 22
        y = 15 - math.sin(t * math.pi) * 11
        document(c, x, y)
        arrow(c, 28, 23, 8, 8, GREEN)
        frames.append(c)
    return frames


def bin_shape(c, x):
    c.polygon([(x, 11), (x + 16, 11), (x + 14, 28), (x + 2, 28)], rgb(120, 130, 140))
    c.rounded_rect(x - 1.5, 8, x + 17.5, 11, 1, DARK)
    c.polygon([(x + 6, 6), (x + 10, 6), (x + 10, 8), (x + 6, 8)], DARK)
    for dx in (4.5, 8, 11.5):
        c.polygon([(x + dx, 13), (x + dx + 1, 13), (x + dx + 1, 26), (x + dx, 26)], DARK)


def delete_frames():
    frames = []
    for f in range(8):
        c = Canvas(ANIM_W, ANIM_H, FACE)
        server(c, 2)
        bin_shape(c, 42)
        t = f / 7
        x = 17 + t * 24
        y = 12 - math.sin(t * math.pi) * 10 + t * 4
        if f < 7:
            document(c, x, y)
        # A red cross over the document on its way.
        cx, cy = x + 5, y + 6
        if 2 <= f < 7:
            for sign in (1, -1):
                c.polygon([(cx - 4, cy - 4 * sign), (cx - 3, cy - 5 * sign), (cx + 4, cy + 2 * sign),
                           (cx + 3, cy + 3 * sign)], RED)
                c.polygon([(cx - 4, cy + 2 * sign), (cx + 3, cy - 5 * sign), (cx + 4, cy - 4 * sign),
                           (cx - 3, cy + 3 * sign)], RED)
        frames.append(c)
    return frames


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_art.py OUTPUT_FOLDER\n")
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        return name

    lines = [
        "// Generated by make_art.py: the Uploader's icons, basket bitmap and animations.",
        "// Language neutral, so a branded program's replacements take their place.",
        "LANGUAGE 0, 0",
    ]
    next_image = [FIRST_IMAGE_ID]

    def icon_group(group_id, canvases, stem):
        entries = []
        for canvas in canvases:
            data = icon_image(canvas)
            image_id = next_image[0]
            next_image[0] += 1
            name = write("%s_%d.img" % (stem, canvas.width), data)
            lines.append('%d 3 "%s"' % (image_id, name))
            entries.append((canvas, data, image_id))
        lines.append('%d 14 "%s"' % (group_id, write(stem + ".grp", group_directory(entries))))
        # The same pictures as a .ico file, for people and tools that look at them.
        write(stem + ".ico", ico_file([(c, d) for c, d, _ in entries]))
        return entries

    icon_group(119, [program_icon(s) for s in (16, 32, 48)], "program")
    # The tray's five images; the sets for newer and older systems share the pictures.
    for frame, (group, older) in enumerate(zip((168, 170, 171, 174, 279),
                                               (204, 205, 206, 207, 274))):
        entries = icon_group(group, [tray_frame(16, frame), tray_frame(32, frame)],
                             "tray%d" % frame)
        lines.append('%d 14 "%s"' % (older, write("tray%d_old.grp" % frame,
                                                   group_directory(entries))))
    icon_group(189, [chevrons(True)], "details_more")
    icon_group(192, [chevrons(False)], "details_less")
    if next_image[0] > 2299:
        sys.stderr.write("icon image ids left the range 2200-2299\n")
        return 1

    lines.append('282 BITMAP "%s"' % write("basket.bmp", bmp_file(basket_bitmap())))

    connecting = avi_file(connecting_frames(), 120000)
    uploading = avi_file(upload_frames(), 100000)
    deleting = avi_file(delete_frames(), 100000)
    lines.append('187 AVI "%s"' % write("connecting.avi", connecting))
    for ident in (186, 202):
        lines.append('%d AVI "%s"' % (ident, write("uploading%d.avi" % ident, uploading)))
    for ident in (195, 203):
        lines.append('%d AVI "%s"' % (ident, write("deleting%d.avi" % ident, deleting)))

    write("uploader_art.rc", ("\n".join(lines) + "\n").encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
