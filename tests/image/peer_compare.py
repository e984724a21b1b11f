#!/usr/bin/python3
"""Bitmaps and icons written by the encoders of ImageMagick, netpbm and Pillow,
decoded by varnok-probe --pam and by a peer decoder; the pixels must agree.

Usage: peer_compare.py VARNOK-PROBE
Run with Debian's /usr/bin/python3 (Pillow and numpy come from Debian)."""
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

CONVERT = "/usr/bin/convert"
probe = sys.argv[1]
work = tempfile.mkdtemp(prefix="varnok-peers-")
failures = 0


def run(command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def read_pam(data):
    end = data.index(b"ENDHDR\n") + 7
    header = data[:end].decode()
    width = int(re.search(r"WIDTH (\d+)", header).group(1))
    height = int(re.search(r"HEIGHT (\d+)", header).group(1))
    depth = int(re.search(r"DEPTH (\d+)", header).group(1))
    maxval = int(re.search(r"MAXVAL (\d+)", header).group(1))
    dtype = np.uint8 if maxval < 256 else np.dtype(">u2")
    pixels = np.frombuffer(data[end:], dtype=dtype)[: width * height * depth].reshape(height, width, depth)
    if maxval != 255:
        pixels = (pixels.astype(np.uint32) * 255 // maxval).astype(np.uint8)
    if depth in (1, 2):  # grayscale (+ alpha)
        pixels = np.dstack([pixels[..., 0]] * 3 + ([pixels[..., 1]] if depth == 2 else []))
    if pixels.shape[2] == 3:
        pixels = np.dstack([pixels, np.full(pixels.shape[:2], 255, np.uint8)])
    return pixels.astype(np.uint8)


def ours(path, index=0):
    folder = tempfile.mkdtemp(dir=work)
    subprocess.run([probe, "--quiet", "--pam", folder, path], stdout=subprocess.PIPE, check=False)
    name = os.path.join(folder, "%s.%d.pam" % (os.path.basename(path), index))
    if not os.path.exists(name):
        return None
    return read_pam(open(name, "rb").read())


def magick(path):
    return read_pam(run([CONVERT, path + "[0]", "PAM:-"]))


def magick8(path):  # a 16-colour picture would come out with 4-bit samples
    return read_pam(run([CONVERT, path + "[0]", "-depth", "8", "PAM:-"]))


def magick_rgb(path):  # colour only, alpha forced opaque
    return read_pam(run([CONVERT, path + "[0]", "-alpha", "off", "PAM:-"]))


def netpbm(path):
    return read_pam(run(["pamtopam"], stdin=run(["bmptopnm", path])))


def winicon(path):
    return read_pam(run(["winicontopam", path]))


def pillow(path):
    return np.array(Image.open(path).convert("RGBA"))


def compare(name, path, peer, tolerance=0, opaque_only=False, adjust=None):
    """Pixels of ours and of the peer; transparent pixels compare alpha only
    (peers store any colour under alpha 0)."""
    global failures
    have = ours(path)
    try:
        want = peer(path)
    except subprocess.CalledProcessError as error:
        print("FAIL %s: the peer refused the file: %s" % (name, error.stderr.decode(errors="replace").strip()))
        failures += 1
        return
    if adjust:
        want = adjust(want)
    if have is None:
        print("FAIL %s: varnok-probe wrote no picture" % name)
        failures += 1
        return
    if have.shape != want.shape:
        print("FAIL %s: have %s, want %s" % (name, have.shape, want.shape))
        failures += 1
        return
    if opaque_only:
        have = have.copy()
        have[..., 3] = 255
    diff = np.abs(have.astype(int) - want.astype(int))
    visible = want[..., 3] > 0
    diff[..., :3][~visible] = 0
    worst = int(diff.max())
    if worst > tolerance:
        y, x = np.argwhere(diff.max(axis=2) > tolerance)[0]
        print("FAIL %s: pixel (%d, %d) have %s, want %s" % (name, x, y, have[y, x], want[y, x]))
        failures += 1
    else:
        print("ok   %s (largest difference %d)" % (name, worst))


# A picture with many colours and an alpha ramp.
height, width = 37, 61
y, x = np.mgrid[0:height, 0:width]
rgb = np.stack([(x * 4 + y) % 256, (y * 7) % 256, (x * y) % 256], axis=2).astype(np.uint8)
alpha = ((x * 5 + y * 3) % 256).astype(np.uint8)
ppm = os.path.join(work, "source.ppm")
pam = os.path.join(work, "source.pam")
open(ppm, "wb").write(b"P6 %d %d 255\n" % (width, height) + rgb.tobytes())
open(pam, "wb").write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height)
                      + np.dstack([rgb, alpha]).tobytes())


def made(name, command):
    path = os.path.join(work, name)
    out = run(command)
    if out:
        open(path, "wb").write(out)
    return path


# ImageMagick: every header version, RLE, bit fields, alpha.
compare("ImageMagick OS/2 1.x 24-bit", made("os2.bmp", [CONVERT, ppm, "BMP2:-"]), magick)
compare("ImageMagick OS/2 1.x 8-bit", made("os2p8.bmp", [CONVERT, ppm, "-colors", "200", "BMP2:-"]), magick)
compare("ImageMagick version 3 24-bit", made("v3.bmp", [CONVERT, ppm, "BMP3:-"]), netpbm)
compare("ImageMagick version 3 8-bit", made("v3p8.bmp", [CONVERT, ppm, "-colors", "200", "-compress", "None", "BMP3:-"]), netpbm)
compare("ImageMagick version 3 4-bit", made("v3p4.bmp", [CONVERT, ppm, "-colors", "16", "BMP3:-"]), netpbm)
compare("ImageMagick version 3 1-bit", made("v3p1.bmp", [CONVERT, ppm, "-monochrome", "BMP3:-"]), netpbm)
# ImageMagick encodes each row's padding bytes as pixels before the end of line; netpbm refuses such rows.
compare("ImageMagick version 3 RLE8", made("rle8.bmp", [CONVERT, ppm, "-colors", "200", "-compress", "RLE", "BMP3:-"]),
        magick)


def rle_with_padding_pixels(name, bits, width, height, colours):
    """Run-length rows that carry the pixels rounding each row to 4 bytes, then an end of line."""
    padding = ((width * bits + 31) // 32 * 32) // bits - width
    palette = b"".join(bytes([(i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256, 0]) for i in range(colours))
    stream = bytearray()
    for y in range(height):
        row = [(x * x + 3 * y + x * y) % colours for x in range(width)] + [(y * 5) % colours] * padding
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            stream += bytes([n, row[x] if bits == 8 else row[x] * 17])
            x += n
        stream += b"\0\0"
    stream += b"\0\1"
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 1 if bits == 8 else 2, len(stream), 2835, 2835,
                         colours, 0)
    offset = 14 + len(header) + len(palette)
    path = os.path.join(work, name)
    open(path, "wb").write(b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset) + header + palette + stream)
    return path


# Written here with 2 and 3 padding pixels a row; ImageMagick drops a row's spill at its end of line.
compare("RLE8 rows with their padding pixels", rle_with_padding_pixels("pad8.bmp", 8, 62, 9, 200), magick)
compare("RLE4 rows with their padding pixels", rle_with_padding_pixels("pad4.bmp", 4, 61, 9, 16), magick8)

compare("ImageMagick version 5 24-bit", made("v5.bmp", [CONVERT, ppm, "BMP:-"]), magick)
compare("ImageMagick version 5 32-bit with alpha", made("v5a.bmp", [CONVERT, pam, "BMP:-"]), magick)
# 16-bit: ImageMagick scales 5 and 6 bits to 8 by arithmetic, we repeat the top bits: at most 1 apart.
compare("ImageMagick 16-bit RGB565 bit fields", made("565.bmp", [CONVERT, ppm, "-define", "bmp:subtype=RGB565", "BMP:-"]),
        magick, tolerance=1)
compare("ImageMagick 16-bit RGB555 bit fields", made("555.bmp", [CONVERT, ppm, "-define", "bmp:subtype=RGB555", "BMP:-"]),
        magick, tolerance=1)


def one_bit_alpha(pixels):  # ImageMagick reads a set 1-bit alpha as 128; the bit repeated is 255
    pixels = pixels.copy()
    pixels[..., 3] = np.where(pixels[..., 3] > 0, 255, 0)
    return pixels


def four_bits_repeated(pixels):  # ImageMagick widens 4-bit channels as x * 16; repeated, x * 17
    return (pixels >> 4) * 17


compare("ImageMagick 16-bit ARGB1555", made("1555.bmp", [CONVERT, pam, "-define", "bmp:subtype=ARGB1555", "BMP:-"]),
        magick, tolerance=1, adjust=one_bit_alpha)
compare("ImageMagick 16-bit ARGB4444", made("4444.bmp", [CONVERT, pam, "-define", "bmp:subtype=ARGB4444", "BMP:-"]),
        magick, adjust=four_bits_repeated)

# netpbm writers, read back by ImageMagick.
compare("netpbm OS/2 24-bit", made("nos2.bmp", ["ppmtobmp", "-os2", ppm]), magick)
compare("netpbm Windows 24-bit", made("nwin.bmp", ["ppmtobmp", "-windows", "-bpp", "24", ppm]), magick)
quantized = made("q100.ppm", ["pnmquant", "100", ppm])
compare("netpbm Windows 8-bit", made("n8.bmp", ["ppmtobmp", "-windows", "-bpp", "8", quantized]), magick)
compare("netpbm OS/2 8-bit", made("nos28.bmp", ["ppmtobmp", "-os2", "-bpp", "8", quantized]), magick)
q4 = made("q16.ppm", ["pnmquant", "16", ppm])
# ImageMagick 6.9 reads this file's palette wrongly (a gray ramp); Pillow agrees with netpbm.
compare("netpbm Windows 4-bit", made("n4.bmp", ["ppmtobmp", "-windows", "-bpp", "4", q4]), pillow)
compare("netpbm Windows 4-bit, netpbm's reader", os.path.join(work, "n4.bmp"), netpbm)

# Pillow writers, read back by Pillow.
for mode, label in (("RGB", "24-bit"), ("P", "8-bit"), ("1", "1-bit"), ("L", "grayscale 8-bit")):
    picture = Image.fromarray(rgb)
    picture = picture.quantize(150) if mode == "P" else picture.convert(mode)
    path = os.path.join(work, "pillow-%s.bmp" % mode)
    picture.save(path)
    # Pillow writes non-zero reserved bytes into its palettes (255, or the index for grayscale), which
    # this reader takes as alpha as it does for any palette with a non-zero fourth byte: colours only.
    compare("Pillow %s" % label, path, pillow, opaque_only=mode in ("1", "L"))

# Modified Huffman: netpbm writes CCITT Group 3 (one-dimensional) TIFF strips through libtiff; the strips
# become the pixels of an OS/2 bitmap with compression 3, and libtiff's decoder (through Pillow) is the peer.
def huffman_bitmap(name, pbm):
    tiff = made(name + ".tif", ["pnmtotiff", "-g3", pbm])
    picture = Image.open(tiff)
    data = open(tiff, "rb").read()
    strip = b"".join(data[o:o + n] for o, n in zip(picture.tag_v2[273], picture.tag_v2[279]))
    w, h = picture.size
    header = struct.pack("<IiiHHIIiiII", 64, w, h, 1, 1, 3, len(strip), 0, 0, 2, 0) + bytes(24)
    body = header + bytes([0, 0, 0, 0, 255, 255, 255, 0])
    path = os.path.join(work, name + ".bmp")
    open(path, "wb").write(b"BM" + struct.pack("<IHHI", 14 + len(body) + len(strip), 0, 0, 14 + len(body)) + body + strip)
    return path, tiff


def tiff_bottom_up(tiff):  # the bitmap's first stored row is its bottom row
    return lambda path: np.array(Image.open(tiff).convert("RGBA"))[::-1]


pbm = os.path.join(work, "threshold.pbm")
open(pbm, "wb").write(run(["pamditherbw", "-threshold"], stdin=run(["ppmtopgm", ppm])))
path, tiff = huffman_bitmap("g3", pbm)
compare("netpbm/libtiff modified Huffman", path, tiff_bottom_up(tiff))
# Long runs: make-up codes of both colours and the extended ones (up to 2560 and beyond).
wide = np.zeros((12, 5200), np.uint8)
for row in range(12):
    edges = np.cumsum([1 + (row * 997 + k * 1543) % (300 * (row + 1)) for k in range(40)])
    for k, (start, stop) in enumerate(zip(np.r_[0, edges[:-1]], edges)):
        wide[row, start:min(stop, 5200)] = k % 2
wide_pbm = os.path.join(work, "wide.pbm")
open(wide_pbm, "wb").write(b"P4 5200 12\n" + np.packbits(wide, axis=1).tobytes())
path, tiff = huffman_bitmap("g3wide", wide_pbm)
compare("netpbm/libtiff modified Huffman, long runs", path, tiff_bottom_up(tiff))

# Icons: netpbm's pamtowinicon (32-bit with alpha), Pillow's writer (PNG entries are skipped, not decoded).
icon_source = made("icon.pam", ["pamcut", "-width", "32", "-height", "32", pam])
icon = made("n.ico", ["pamtowinicon", icon_source])
compare("netpbm icon 32-bit with alpha", icon, winicon)
small = made("small.ppm", ["pamcut", "-width", "16", "-height", "16", ppm])
icon8 = made("n8.ico", ["pamtowinicon", made("small8.ppm", ["pnmquant", "50", small])])
compare("netpbm icon opaque", icon8, winicon)


# Classic icons: colour rows without alpha and an AND mask, written here (1, 4, 8 and 24 bits).
def icon_with_mask(name, bits, width, height, reserved=lambda i: 0):
    colours = 1 << bits if bits <= 8 else 0
    palette = b"".join(bytes([(i * 53) % 256, (i * 29) % 256, (200 - i * 7) % 256, reserved(i)]) for i in range(colours))
    stride = (width * bits + 31) // 32 * 4
    rows = bytearray()
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            if bits == 24:
                row[3 * x:3 * x + 3] = bytes([(x * 9) % 256, (y * 17) % 256, (x * y) % 256])
            else:
                index = (x * 3 + y * 5 + x * y) % colours
                row[x * bits // 8] |= index << (8 - bits - x * bits % 8)
        rows += row
    mask_stride = (width + 31) // 32 * 4
    mask = bytearray()
    for y in range(height):
        row = bytearray(mask_stride)
        for x in range(width):
            if (x - width // 2) ** 2 + (y - height // 2) ** 2 > (width // 3) ** 2:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    dib = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, 0, 0, 0, 0, 0) + palette + rows + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width, height, colours % 256, 0, 1, bits,
                                                           len(dib), 22)
    path = os.path.join(work, name)
    open(path, "wb").write(directory + dib)
    return path


for bits in (1, 4, 8, 24):
    path = icon_with_mask("mask%d.ico" % bits, bits, 20, 13)
    compare("%d-bit icon with an AND mask (netpbm)" % bits, path, winicon)
    compare("%d-bit icon with an AND mask (Pillow)" % bits, path, pillow)
# Palette bytes that a bitmap file would take as alpha are reserved in an icon.
path = icon_with_mask("reserved.ico", 4, 20, 13, lambda i: 255 * (i & 1))
compare("4-bit icon with set fourth palette bytes (netpbm)", path, winicon)
compare("4-bit icon with set fourth palette bytes (Pillow)", path, pillow)


def expect_lines(name, path, want):
    global failures
    have = subprocess.run([probe, path], stdout=subprocess.PIPE).stdout.decode().replace("\r", "").splitlines()[1:]
    if have != want:
        print("FAIL %s: have %s, want %s" % (name, have, want))
        failures += 1


expect_lines("probe lines of an icon", icon, ["kind image icon-cursor",
             "subimage 0 32x32 palette 0 role - format True Color + Alpha (B8G8R8A8)", "result loaded"])
expect_lines("probe lines of a 4-bit bitmap", os.path.join(work, "n4.bmp"), ["kind image bmp",
             "subimage 0 61x37 palette 16 role - format 16 colors (4-bit indexed)", "result loaded"])

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("%d comparison(s) failed" % failures)
    sys.exit(1)
