#!/usr/bin/env python3
"""Draws icons/icon.png, the application icon (1024 x 1024 RGBA), and the
same picture at 64 x 64 as ui/brand-logo.png, the settings page's logo
(shown at 26 CSS pixels: sharp up to 2.5 device pixels per CSS pixel, and
decoded it takes 16 KiB where 512 pixels took 1 MiB).

A teal disc with a white microphone capsule; standard library only.
Run from the repository root: python3 tools/make_icon.py
"""
import struct
import zlib



def pixel(x, y, SIZE):
    CENTER = SIZE / 2
    dx, dy = x + 0.5 - CENTER, y + 0.5 - CENTER
    if dx * dx + dy * dy > (SIZE * 0.47) ** 2:
        return (0, 0, 0, 0)
    # capsule: a vertical bar with round ends
    half_w, top, bottom = SIZE * 0.09, SIZE * 0.26, SIZE * 0.58
    cy = min(max(y + 0.5, top), bottom)
    cx_d, cy_d = x + 0.5 - CENTER, y + 0.5 - cy
    if cx_d * cx_d + cy_d * cy_d <= half_w * half_w:
        return (255, 255, 255, 255)
    # stand
    if abs(dx) <= SIZE * 0.02 and SIZE * 0.64 <= y <= SIZE * 0.74:
        return (255, 255, 255, 255)
    if abs(dx) <= SIZE * 0.12 and SIZE * 0.74 <= y <= SIZE * 0.77:
        return (255, 255, 255, 255)
    return (22, 128, 120, 255)


def write_png(path, SIZE):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y, SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    write_png("icons/icon.png", 1024)
    write_png("ui/brand-logo.png", 64)


if __name__ == "__main__":
    main()
