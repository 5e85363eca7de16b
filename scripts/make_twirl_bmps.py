#!/usr/bin/env python3
"""Writes the eight frames of the busy spinner, resources/twirl0.bmp ..
twirl7.bmp: 25 x 25 pixels, 16 colours (4 bits per pixel), uncompressed.

Only the four button colours are used, so the program can map them to the
user's colour scheme when it loads them: light grey (button face) for the
background, and eight dots around the centre, the dot of the frame in black
(button text), the one behind it in dark grey (button shadow), the others in
white (button highlight).

Usage: python3 scripts/make_twirl_bmps.py [output folder]
"""
import math
import os
import struct
import sys

SIZE = 25
# The standard 16-colour table (blue, green, red, 0).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # given as (red, green, blue)
BLACK, LIGHT_GREY, DARK_GREY, WHITE = 0, 7, 8, 15


def frame_pixels(index):
    rows = [[LIGHT_GREY] * SIZE for _ in range(SIZE)]
    centre = (SIZE - 1) / 2.0
    for i in range(8):
        angle = math.radians(i * 45.0 - 90.0)
        cx = centre + math.cos(angle) * 8.5
        cy = centre + math.sin(angle) * 8.5
        if i == index % 8:
            colour = BLACK
        elif i == (index + 7) % 8:
            colour = DARK_GREY
        else:
            colour = WHITE
        for y in range(SIZE):
            for x in range(SIZE):
                if (x - cx) ** 2 + (y - cy) ** 2 <= 2.9 ** 2:
                    rows[y][x] = colour
    return rows  # top row first


def encode(rows):
    stride = ((SIZE * 4 + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for x in range(0, SIZE, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < SIZE else 0
            line.append((hi << 4) | lo)
        line.extend(b"\0" * (stride - len(line)))
        pixels.extend(line)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + table + bytes(pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    for i in range(8):
        with open(os.path.join(out, "twirl%d.bmp" % i), "wb") as f:
            f.write(encode(frame_pixels(i)))


if __name__ == "__main__":
    main()
