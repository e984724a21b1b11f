#!/usr/bin/env python3
"""Writes the seed files of the image fuzz target: one small file per path
through the BMP and icon readers. Usage: make_image_seeds.py FOLDER"""
import os
import struct
import sys

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def info(size, width, height, bits, compression, image_size=0, colours=0):
    h = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)
    return h + bytes(size - len(h))


def bitmap(dib, pixels):
    return b"BM" + struct.pack("<IHHI", 14 + len(dib) + len(pixels), 0, 0, 14 + len(dib)) + dib + pixels


def palette(n):
    return b"".join(bytes([i * 7 % 256, i * 13 % 256, i * 29 % 256, 0]) for i in range(n))


seeds = {
    "pal1": bitmap(info(40, 9, 3, 1, 0) + palette(2), bytes([0xA5, 0x80, 0, 0] * 3)),
    "pal2": bitmap(info(40, 5, 2, 2, 0) + palette(4), bytes([0x1B, 0xC0, 0, 0] * 2)),
    "pal4": bitmap(info(40, 5, 2, 4, 0, 0, 6) + palette(6), bytes([0x12, 0x34, 0x50, 0] * 2)),
    "pal8-topdown": bitmap(info(40, 3, -2, 8, 0) + palette(256), bytes([1, 2, 3, 0, 4, 5, 6, 0])),
    "rgb16": bitmap(info(40, 2, 2, 16, 0), bytes([0x00, 0xFC, 0xE0, 0x03] * 2)),
    "rgb24": bitmap(info(40, 3, 2, 24, 0), bytes(range(24))),
    "rgb32-alpha": bitmap(info(40, 2, 2, 32, 0), bytes(range(16))),
    "bitfields-565": bitmap(info(40, 2, 2, 16, 3) + struct.pack("<III", 0xF800, 0x07E0, 0x001F), bytes(range(8))),
    "alpha-bitfields": bitmap(info(40, 2, 1, 32, 6) + struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                              bytes(range(8))),
    "v5-profile": bitmap(info(124, 1, 1, 24, 0)[:56] + b"DEBM" + bytes(48) + struct.pack("<IIII", 4, 124, 4, 0),
                         bytes(8)),
    "rle8": bitmap(info(40, 4, 3, 8, 1, 16) + palette(256),
                   bytes([4, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 0, 1])),
    "rle4": bitmap(info(40, 5, 2, 4, 2, 10) + palette(16), bytes([5, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1])),
    "rle24": bitmap(info(64, 3, 2, 24, 4, 14), bytes([2, 1, 2, 3, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8])),
    "huffman": bitmap(info(64, 8, 2, 1, 3, 8) + palette(2), bytes([0x00, 0x10, 0x98, 0x00, 0x13, 0x35, 0x00, 0x10])),
    "os2-core": bitmap(struct.pack("<IHHHH", 12, 3, 2, 1, 4) + bytes(48), bytes([0x21] * 8)),
}

png = b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR" + bytes(30)
dib = info(40, 2, 4, 32, 0) + bytes(range(16)) + bytes(8)
pal_dib = info(40, 2, 4, 1, 0) + palette(2) + bytes([0x40, 0, 0, 0, 0x80, 0, 0, 0]) + bytes(8)


def icon(kind, entries):
    out = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    for fields, data in entries:
        out += bytes(fields) + struct.pack("<II", len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in entries)


seeds["icon"] = icon(1, [([2, 2, 0, 0, 1, 0, 32, 0], dib), ([0, 0, 0, 0, 1, 0, 32, 0], png),
                         ([2, 2, 2, 0, 1, 0, 1, 0], pal_dib)])
seeds["cursor"] = icon(2, [([2, 2, 0, 0, 1, 0, 1, 0], dib)])

for name, data in seeds.items():
    open(os.path.join(folder, name + ".bin"), "wb").write(data)
