#!/usr/bin/env python3
"""Draws the application icon in every size the program loads (plain and @2x)."""
import math
import struct
import zlib
from pathlib import Path

ACCENT = (0x91, 0xB3, 0x15)
FACE = (0x23, 0x23, 0x23)
EDGE = (0x33, 0x33, 0x33)


def coverage(x, y):
    """Colour and alpha of the icon at unit coordinates (0..1)."""
    # Rounded square background.
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r), 0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0)
    d = math.hypot(dx, dy)
    if d > r:
        return None
    colour = EDGE if d > r - 0.03 else FACE
    # A quill: an ellipse leaning to the right, with a thin stem below it.
    cx, cy, a = 0.56, 0.42, math.radians(-40)
    u = (x - cx) * math.cos(a) - (y - cy) * math.sin(a)
    v = (x - cx) * math.sin(a) + (y - cy) * math.cos(a)
    if (u / 0.13) ** 2 + (v / 0.33) ** 2 <= 1:
        colour = ACCENT
        if abs(u) < 0.012 and v > -0.25:
            colour = FACE
    sx, sy = x - 0.33, y - 0.72
    along = (sx - sy) / math.sqrt(2)
    across = (sx + sy) / math.sqrt(2)
    if abs(across) < 0.02 and -0.05 < along < 0.12:
        colour = ACCENT
    return colour


def render(size):
    ss = 3
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = coverage((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (ss * ss)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = Path(__file__).resolve().parent
    for size in (16, 24, 32, 48, 64, 128, 256, 512):
        (here / f"icon_{size}x{size}.png").write_bytes(render(size))
    for size in (16, 32, 128, 256, 512):
        (here / f"icon_{size}x{size}@2x.png").write_bytes(render(size * 2))


if __name__ == "__main__":
    main()
