#!/usr/bin/env python3
"""Draws the application icons (standard library only): a dark rounded tile with a red
ring and tail, the "Q" of QUORVANT. Writes the bundle icons and 32x32.rgba, the raw pixels
compiled into the program as its window icon. Run from this folder: python3 draw_icons.py"""
import math
import struct
import zlib

BACKGROUND = (19, 21, 27)
ACCENT = (225, 29, 72)
WHITE = (241, 245, 249)


def coverage(size, x, y):
    """Colour of one pixel, sampled 4x4 for smooth edges."""
    r = g = b = a = 0.0
    samples = 4
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples) / size
            v = (y + (sy + 0.5) / samples) / size
            colour = sample(u, v)
            if colour is None:
                continue
            r += colour[0]
            g += colour[1]
            b += colour[2]
            a += 1
    n = samples * samples
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / n))


def sample(u, v):
    # rounded tile
    radius = 0.22
    dx = max(abs(u - 0.5) - (0.5 - radius), 0)
    dy = max(abs(v - 0.5) - (0.5 - radius), 0)
    if dx * dx + dy * dy > radius * radius:
        return None
    d = math.hypot(u - 0.5, v - 0.47)
    if 0.20 <= d <= 0.30:
        return ACCENT
    # the tail of the Q, from the ring towards the lower right
    t = ((u - 0.55) + (v - 0.62)) / 2
    off = abs((u - 0.55) - (v - 0.62)) / math.sqrt(2)
    if 0 <= t <= 0.14 and off < 0.05:
        return WHITE
    return BACKGROUND


def pixels(size):
    return [coverage(size, x, y) for y in range(size) for x in range(size)]


def png(size):
    rows = b""
    data = pixels(size)
    for y in range(size):
        rows += b"\x00" + b"".join(bytes(p) for p in data[y * size:(y + 1) * size])

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    p32, p128, p256 = png(32), png(128), png(256)
    files = {
        "32x32.png": p32,
        "128x128.png": p128,
        "128x128@2x.png": p256,
        "icon.ico": ico([(32, p32), (128, p128), (256, p256)]),
        "icon.icns": icns([(b"ic07", p128), (b"ic08", p256)]),
        "32x32.rgba": b"".join(bytes(p) for p in pixels(32)),
    }
    for name, data in files.items():
        with open(name, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
