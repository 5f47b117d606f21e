#!/usr/bin/env python3
"""Draws the app icons (a rounded teal square with a white ring crossed by a wave) and writes
them as RGBA PNGs into icons/. Standard library only, so the artwork is reproducible anywhere."""

import math
import struct
import sys
import zlib
from pathlib import Path

TEAL = (20, 150, 140)
TEAL_DEEP = (12, 104, 112)
WHITE = (255, 255, 255)
SUPERSAMPLE = 4


def rounded_square_inside(x, y, margin, radius):
    # Distance test against a square with rounded corners, in unit coordinates.
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def wave_y(x):
    return 0.5 + 0.075 * math.sin((x - 0.5) * 2 * math.pi / 0.36)


def white_coverage(x, y):
    dist = math.hypot(x - 0.5, y - 0.5)
    on_ring = abs(dist - 0.27) <= 0.045
    slope = 0.075 * 2 * math.pi / 0.36 * math.cos((x - 0.5) * 2 * math.pi / 0.36)
    on_wave = dist < 0.27 and abs(y - wave_y(x)) / math.sqrt(1 + slope * slope) <= 0.032
    return on_ring or on_wave


def pixel(px, py, size):
    samples = SUPERSAMPLE * SUPERSAMPLE
    r = g = b = a = 0.0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            x = (px + (sx + 0.5) / SUPERSAMPLE) / size
            y = (py + (sy + 0.5) / SUPERSAMPLE) / size
            if not rounded_square_inside(x, y, 0.06, 0.2):
                continue
            if white_coverage(x, y):
                colour = WHITE
            else:
                t = y  # a gentle top-to-bottom shade
                colour = tuple(c1 + (c2 - c1) * t for c1, c2 in zip(TEAL, TEAL_DEEP))
            r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / samples))


def png_bytes(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # filter type: none
        for px in range(size):
            rows.extend(pixel(px, py, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(parents=True, exist_ok=True)
    drawn = {}
    for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256),
                       ("icon.png", 256), ("notification-icon.png", 256)]:
        if size not in drawn:
            drawn[size] = png_bytes(size)
        (out / name).write_bytes(drawn[size])


if __name__ == "__main__":
    main()
