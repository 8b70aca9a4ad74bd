#!/usr/bin/env python3
"""Draws the application icon, icons/app-icon.png, 1024 x 1024 RGBA: the tray item's shield with
its keyhole, in white on a rounded square shaded in the page's orange. Plain Python (zlib), so it
runs anywhere (in under a minute); run it again after changing a shape or colour here:
python3 icons/draw_app_icon.py"""
import math
import os
import struct
import zlib

SIZE = 1024  # pixels per side: the window icon and the 512x512@2 theme icon
DESIGN = 256.0  # the shapes below are laid out on a square of this many units
SAMPLES = 4  # per axis, for the pixels that an edge crosses

TOP = (0xF4, 0xB0, 0x62)  # the square's colour at its top edge...
BOTTOM = (0xDD, 0x6E, 0x32)  # ...and at its bottom edge
WHITE = (0xFF, 0xFF, 0xFF)


def in_square(x, y, margin=14.0, radius=52.0):
    lo, hi = margin, DESIGN - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_shield(x, y, top=52.0, shoulder=116.0, tip=212.0, half=68.0, corner=14.0):
    dx = abs(x - DESIGN / 2)
    if y < top or y > tip:
        return False
    if y <= shoulder:
        # Straight sides with rounded upper corners.
        if dx > half:
            return False
        if y < top + corner and dx > half - corner:
            return (dx - (half - corner)) ** 2 + (y - (top + corner)) ** 2 <= corner ** 2
        return True
    # Below the shoulders the sides curve in to the point.
    t = (y - shoulder) / (tip - shoulder)
    return dx <= half * math.cos(t * math.pi / 2) ** 0.75


def in_keyhole(x, y, cx=DESIGN / 2, cy=116.0, r=20.0, bottom=170.0):
    if (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2:
        return True
    if cy <= y <= bottom:
        t = (y - cy) / (bottom - cy)
        return abs(x - cx) <= 8.0 + 6.0 * t
    return False


def colour_at(x, y):
    """The colour at a point of the design square, or None outside the rounded square."""
    if not in_square(x, y):
        return None
    if in_shield(x, y) and not in_keyhole(x, y):
        return WHITE
    t = y / DESIGN
    return tuple(a + (b - a) * t for a, b in zip(TOP, BOTTOM))


def pixel(px, py):
    scale = DESIGN / SIZE
    corners = [colour_at(x * scale, y * scale) for x, y in ((px, py), (px + 1, py), (px, py + 1), (px + 1, py + 1))]
    if all(c is None for c in corners):
        return (0, 0, 0, 0)
    if all(c is not None and (c == WHITE) == (corners[0] == WHITE) for c in corners):
        # No edge crosses this pixel (the smallest shape is many pixels wide): its centre will do.
        rgb = colour_at((px + 0.5) * scale, (py + 0.5) * scale)
        return tuple(round(c) for c in rgb) + (255,)
    colour = [0.0, 0.0, 0.0]
    alpha = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            rgb = colour_at((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale)
            if rgb is None:
                continue
            for i in range(3):
                colour[i] += rgb[i]
            alpha += 1
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(round(c / alpha) for c in colour) + (round(255 * alpha / SAMPLES ** 2),)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app-icon.png")
    with open(out, "wb") as f:
        f.write(png(rows))
    print(out)
