#!/usr/bin/env python3
"""Draws the viewer's pictures from their text sources.

window_icon.txt (shapes on a 256 x 256 canvas) becomes window_icon.ico with one
32-bit image per size, each PNG-compressed; tree_icons.txt (pixel pictures) becomes tree_icons.bmp,
a 32-bit bitmap with alpha holding the icons side by side. The file formats are
written here directly; only numpy is needed.
"""

import argparse
import struct
import sys
import zlib

import numpy as np

CANVAS = 256
SUPERSAMPLES = 4  # per axis and pixel


def fail(source, line_number, message):
    sys.exit(f"{source}:{line_number}: {message}")


def parse_colour(text, source, line_number):
    digits = text[1:] if text.startswith("#") else ""
    if len(digits) not in (6, 8) or any(c not in "0123456789abcdefABCDEF" for c in digits):
        fail(source, line_number, f"bad colour {text!r}")
    values = [int(digits[i:i + 2], 16) for i in range(0, len(digits), 2)]
    if len(values) == 3:
        values.append(255)
    return np.array(values, dtype=np.float64) / 255.0


def source_lines(path):
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            yield number, raw.rstrip("\n")


# ---- the window icon ----

def read_shapes(path):
    sizes, shapes, detail = [], [], 0
    for number, raw in source_lines(path):
        # Colours start with '#' too, so only whole lines are comments.
        words = raw.split()
        if not words or words[0].startswith("#"):
            continue
        kind, args = words[0], words[1:]
        try:
            if kind == "sizes":
                sizes = [int(a) for a in args]
            elif kind == "detail":
                detail = int(args[0])
            elif kind in ("rect", "roundrect", "circle"):
                count = {"rect": 4, "roundrect": 5, "circle": 3}[kind]
                if len(args) != count + 1:
                    fail(path, number, f"{kind} takes {count} numbers and a colour")
                shapes.append((kind, [float(a) for a in args[:count]], parse_colour(args[count], path, number),
                               detail))
            elif kind == "polygon":
                points = [tuple(float(v) for v in a.split(",")) for a in args[:-1]]
                if len(points) < 3 or any(len(p) != 2 for p in points):
                    fail(path, number, "polygon takes three or more X,Y points and a colour")
                shapes.append((kind, points, parse_colour(args[-1], path, number), detail))
            else:
                fail(path, number, f"unknown shape {kind!r}")
        except ValueError:
            fail(path, number, "bad number")
    if not sizes:
        sys.exit(f"{path}: no sizes")
    return sizes, shapes


def coverage(kind, values, x, y):
    """Fraction of the samples (x, y in canvas units) inside the shape, per pixel."""
    if kind == "rect":
        x0, y0, x1, y1 = values
        inside = (x >= x0) & (x < x1) & (y >= y0) & (y < y1)
    elif kind == "roundrect":
        x0, y0, x1, y1, r = values
        cx = np.clip(x, x0 + r, x1 - r)
        cy = np.clip(y, y0 + r, y1 - r)
        inside = (x >= x0) & (x < x1) & (y >= y0) & (y < y1) & ((x - cx) ** 2 + (y - cy) ** 2 <= r * r)
    elif kind == "circle":
        cx, cy, r = values
        inside = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    else:  # polygon, even-odd rule
        inside = np.zeros(x.shape, dtype=bool)
        points = values
        for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
            if ya == yb:
                continue
            crosses = (ya > y) != (yb > y)
            at = xa + (y - ya) * (xb - xa) / (yb - ya)
            inside ^= crosses & (x < at)
    return inside.mean(axis=(2, 3))


def draw_icon(shapes, size):
    n = SUPERSAMPLES
    offsets = (np.arange(n) + 0.5) / n
    pixels = np.arange(size)
    scale = CANVAS / size
    # Axes: pixel row, pixel column, sample row, sample column.
    y = ((pixels[:, None, None, None] + offsets[None, None, :, None]) * scale) * np.ones((1, size, 1, n))
    x = ((pixels[None, :, None, None] + offsets[None, None, None, :]) * scale) * np.ones((size, 1, n, 1))
    premultiplied = np.zeros((size, size, 4))
    for kind, values, colour, detail in shapes:
        if size < detail:
            continue
        alpha = coverage(kind, values, x, y)[..., None] * colour[3]
        source = np.concatenate([colour[:3] * alpha, alpha], axis=2)
        premultiplied = source + premultiplied * (1 - alpha)
    return to_bgra(premultiplied)


def to_bgra(premultiplied):
    alpha = premultiplied[..., 3:4]
    straight = np.where(alpha > 0, premultiplied[..., :3] / np.maximum(alpha, 1e-12), 0)
    rgba = np.concatenate([straight, alpha], axis=2)
    rgba = np.clip(np.round(rgba * 255), 0, 255).astype(np.uint8)
    return rgba[..., [2, 1, 0, 3]]


def png_image(bgra):
    """A PNG stream of the RGBA pixels, as icon directories may store their entries since Windows Vista."""
    size = bgra.shape[0]
    rgba = bgra[..., [2, 1, 0, 3]]
    raw = b"".join(b"\0" + row.tobytes() for row in rgba)  # filter 0 on every row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def write_icon(path, images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for bgra in images:
        size = bgra.shape[0]
        # Every size PNG-compressed: a tenth of the DIB's bytes (the 256-pixel
        # entry would be a quarter megabyte uncompressed).
        image = png_image(bgra)
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(path, "wb") as f:
        f.write(directory + entries + data)


# ---- the tree icons ----

def read_pixel_icons(path):
    colours, icons, greys = {".": None}, {}, {}
    lines = list(source_lines(path))
    i = 0
    while i < len(lines):
        number, raw = lines[i]
        i += 1
        words = raw.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "colour" and len(words) == 3 and len(words[1]) == 1:
            colour = parse_colour(words[2], path, number)
            if not colour[:3].any():
                fail(path, number, "pure black is the mask colour")
            colours[words[1]] = colour
        elif words[0] == "icon" and len(words) >= 2:
            index = int(words[1])
            if "=" in words:
                derived = words[words.index("=") + 1:]
                if len(derived) != 2 or derived[0] != "grey":
                    fail(path, number, "expected '= grey N'")
                greys[index] = (int(derived[1]), number)
                continue
            rows = []
            while len(rows) < 16:
                if i >= len(lines):
                    fail(path, number, "icon has fewer than 16 rows")
                row_number, row = lines[i]
                i += 1
                row = row.strip()
                if len(row) != 16:
                    fail(path, row_number, "rows are 16 letters")
                for letter in row:
                    if letter not in colours:
                        fail(path, row_number, f"no colour for {letter!r}")
                rows.append([colours[letter] for letter in row])
            icons[index] = rows
        else:
            fail(path, number, f"cannot read {raw.strip()!r}")
    for index, (of, number) in greys.items():
        if of not in icons:
            fail(path, number, f"icon {of} is not drawn")
        icons[index] = [[grey(c) for c in row] for row in icons[of]]
    if sorted(icons) != list(range(10)):
        sys.exit(f"{path}: needs icons 0 to 9, has {sorted(icons)}")
    return icons


def grey(colour):
    if colour is None:
        return None
    luminance = 0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]
    # Lighter than the plain luminance, so a hidden node reads as faded.
    value = max(0.25, min(0.85, 0.35 + 0.6 * luminance))
    return np.array([value, value, value, colour[3]])


def write_tree_bitmap(path, icons):
    width, height = 16 * len(icons), 16
    premultiplied = np.zeros((height, width, 4))
    for index, rows in icons.items():
        for y, row in enumerate(rows):
            for x, colour in enumerate(row):
                if colour is not None:
                    premultiplied[y, 16 * index + x] = np.concatenate([colour[:3] * colour[3], colour[3:]])
    bgra = to_bgra(premultiplied)
    pixels = bgra[::-1].tobytes()
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(file_header + info + pixels)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window-icon", required=True)
    parser.add_argument("--tree-icons", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()

    sizes, shapes = read_shapes(options.window_icon)
    write_icon(f"{options.out}/window_icon.ico", [draw_icon(shapes, size) for size in sizes])
    write_tree_bitmap(f"{options.out}/tree_icons.bmp", read_pixel_icons(options.tree_icons))


if __name__ == "__main__":
    main()
