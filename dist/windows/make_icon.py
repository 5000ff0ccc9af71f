#!/usr/bin/env python3
"""Draws the Windows programs' icon, the desktop entry's picture, into norvex4.ico.

    python3 dist/windows/make_icon.py [OUTPUT]   (default: norvex4.ico beside this script)

The sizes Windows asks for (16 to 64 as 32-bit bitmaps, 256 as PNG), each drawn at its own size
with 4x4 samples a pixel, so the small ones stay sharp. Needs only Python's standard library.
"""
import os
import struct
import sys
import zlib

SAMPLES = 4


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def segment(ax, ay, bx, by, half_width):
    """A stroke with round ends."""
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x, y, width, height, r=0.0):
    return rounded_rect(x, y, x + width, y + height, r)


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


DARK, SCREEN, WHITE, GREEN = colour("#37474f"), colour("#e3f2fd"), colour("#ffffff"), colour(
    "#43a047")
STATION, PROGRAMME, PICK = colour("#1e88e5"), colour("#90caf9"), colour("#ffb74d")

# The same picture as the desktop entry's dist/norvex4.svg (a 48-unit square, y downwards):
# a television whose screen shows a programme guide, and an arrow taking it in. Painted in
# order, later over earlier.
SHAPES = [
    (segment(17, 4, 24, 10, 1), DARK),
    (segment(24, 10, 31, 4, 1), DARK),
    (rect(3, 10, 42, 30, 4), DARK),
    (rect(7, 14, 34, 22, 1.5), SCREEN),
    (rect(9, 16, 6, 4), STATION),
    (rect(16, 16, 11, 4), PROGRAMME),
    (rect(28, 16, 11, 4), PROGRAMME),
    (rect(9, 23, 6, 4), STATION),
    (rect(16, 23, 7, 4), PICK),
    (rect(24, 23, 15, 4), PROGRAMME),
    (rect(9, 30, 6, 4), STATION),
    (rect(16, 30, 15, 4), PROGRAMME),
    (rect(32, 30, 7, 4), PICK),
    (rect(14, 40, 4, 4), DARK),
    (rect(30, 40, 4, 4), DARK),
    (circle(38, 38, 9.75), WHITE),
    (circle(38, 38, 8.25), GREEN),
    (segment(38, 32.5, 38, 42, 1.2), WHITE),
    (segment(34, 38.5, 38, 42.5, 1.2), WHITE),
    (segment(38, 42.5, 42, 38.5, 1.2), WHITE),
]
UNITS = 48


def draw(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) * UNITS / size
                    v = (y + (sy + 0.5) / SAMPLES) * UNITS / size
                    found = None
                    for inside, paint in SHAPES:
                        if inside(u, v):
                            found = paint
                    if found is not None:
                        r += found[0]
                        g += found[1]
                        b += found[2]
                        a += 1
            n = SAMPLES * SAMPLES
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def bitmap(size, pixels):
    """An icon image as Windows reads it: a BITMAPINFOHEADER of double height, the colour
    rows bottom-up in BGRA, then the AND mask (all clear: the alpha says it)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    mask_row = ((size + 31) // 32) * 4
    return header + colour + bytes(mask_row * size)


def png(size, pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "norvex4.ico")
    images = []
    for size in (16, 24, 32, 48, 64, 256):
        pixels = draw(size)
        images.append((size, png(size, pixels) if size == 256 else bitmap(size, pixels)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image),
                                 offset + len(data))
        data += image
    with open(out, "wb") as f:
        f.write(directory + data)


if __name__ == "__main__":
    main()
