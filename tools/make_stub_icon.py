#!/usr/bin/env python3
"""Draws the stub's icon and writes it as a Windows .ico file.

The icon is a blue rounded tile with a white arrow pointing down onto a tray
("install"), drawn at 16x16 and 32x32 in 16 colours (4 bits per pixel), which
every Windows version since 95 shows and which keeps the file under 1 KB.

Usage: make_stub_icon.py OUTPUT.ico
The result is committed as stubs/exestub/stub.ico; run this again after a
change to the drawing.
"""
import struct
import sys

# Palette index -> (R, G, B). Index 0 is never drawn: transparent pixels are
# cleared through the AND mask.
PALETTE = [
    (0, 0, 0),        # 0 transparent
    (0x1B, 0x3A, 0x72),  # 1 border
    (0x2C, 0x6B, 0xC9),  # 2 tile, lower half
    (0x4F, 0x8F, 0xE3),  # 3 tile, upper half
    (0xFF, 0xFF, 0xFF),  # 4 arrow
    (0xD6, 0xDE, 0xE8),  # 5 tray
] + [(0, 0, 0)] * 10

TRANSPARENT, BORDER, TILE, TILE_LIGHT, ARROW, TRAY = range(6)


def inside_rounded_square(x, y, lo, hi, radius):
    """True when (x, y) lies in the square [lo, hi]^2 with rounded corners."""
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(u, v, size):
    """Palette index at normalised coordinates (u, v) in [0, 1), v downwards."""
    px = 1.0 / size  # one pixel in normalised units
    lo, hi, radius = 0.03, 0.97, 0.2
    if not inside_rounded_square(u, v, lo, hi, radius):
        return TRANSPARENT
    if not inside_rounded_square(u, v, lo + px, hi - px, radius - px):
        return BORDER
    # Tray: a flat bar near the bottom.
    if 0.70 <= v <= 0.70 + max(0.09, 1.5 * px) and 0.22 <= u <= 0.78:
        return TRAY
    # Arrow: a shaft and a triangular head pointing down.
    shaft_half = max(0.07, px)
    if abs(u - 0.5) <= shaft_half and 0.16 <= v <= 0.42:
        return ARROW
    if 0.38 <= v <= 0.63:
        half_width = 0.26 * (0.63 - v) / (0.63 - 0.38)
        if abs(u - 0.5) <= half_width:
            return ARROW
    return TILE_LIGHT if v < 0.5 else TILE


def draw(size):
    return [[colour_at((x + 0.5) / size, (y + 0.5) / size, size) for x in range(size)]
            for y in range(size)]


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def image_bytes(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_rows = []
    and_rows = []
    for row in reversed(pixels):  # bottom-up
        nibbles = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        xor_rows.append(padded(nibbles))
        mask = bytearray((size + 7) // 8)
        for x, c in enumerate(row):
            if c == TRANSPARENT:
                mask[x // 8] |= 0x80 >> (x % 8)
        and_rows.append(padded(bytes(mask)))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def icon_file(sizes):
    images = [image_bytes(draw(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file([16, 32]))


if __name__ == "__main__":
    main()
