#!/usr/bin/env python3
"""Draws the Windows programs' icon, a television showing a day's chart, into norvex4.ico.

    python3 dist/windows/make_icon.py [OUTPUT]   (default: norvex4.ico beside this script)

The sizes Windows asks for (16 to 64 as 32-bit bitmaps, 256 as PNG), each drawn at its own size
with 4x4 samples a pixel, so the small ones stay sharp. Needs only Python's standard library.
"""
import os
import struct
import sys
import zlib

SAMPLES = 4
BODY = (40, 52, 80)
SCREEN = (245, 248, 255)
HEADER = (240, 138, 36)
CELLS = ((66, 133, 244), (52, 168, 140))


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def segment(ax, ay, bx, by, half_width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2
    return inside


# Painted in order, later over earlier, in a unit square (y downwards).
SHAPES = [
    (segment(0.5, 0.15, 0.30, 0.03, 0.022), BODY),
    (segment(0.5, 0.15, 0.70, 0.03, 0.022), BODY),
    (rounded_rect(0.42, 0.84, 0.58, 0.93, 0.0), BODY),
    (rounded_rect(0.28, 0.91, 0.72, 0.97, 0.03), BODY),
    (rounded_rect(0.03, 0.14, 0.97, 0.87, 0.10), BODY),
    (rounded_rect(0.10, 0.21, 0.90, 0.80, 0.04), SCREEN),
    (rounded_rect(0.14, 0.25, 0.86, 0.34, 0.01), HEADER),
]
# A day's chart: three stations, programmes of their own lengths.
for column, (left, right) in enumerate(((0.14, 0.37), (0.385, 0.615), (0.63, 0.86))):
    rows = (((0.38, 0.53), (0.56, 0.76)), ((0.38, 0.61), (0.64, 0.76)),
            ((0.38, 0.48), (0.51, 0.76)))[column]
    for row, (top, bottom) in enumerate(rows):
        SHAPES.append((rounded_rect(left, top, right, bottom, 0.01),
                       CELLS[(row + column) % 2]))


def draw(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    colour = None
                    for inside, paint in SHAPES:
                        if inside(u, v):
                            colour = paint
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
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
