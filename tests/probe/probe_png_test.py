#!/usr/bin/python3
"""varnok-probe --png: every sub-image of a file of each kind written by the
probe as PNG and read back by Pillow, pixel for pixel against the probe's own
PAM of the same sub-image (in straight alpha), palette PNGs against the
file's indices and palette; the names of WAD items, hostile ones included;
--thumbnail's size, alpha and text chunks; bad usage.

Usage: probe_png_test.py VARNOK-PROBE
Run with Debian's /usr/bin/python3 (Pillow and numpy come from Debian)."""
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

probe = sys.argv[1]
work = tempfile.mkdtemp(prefix="varnok-png-")
failures = 0


def check(name, want, have):
    global failures
    if want == have:
        print("ok   " + name)
    else:
        print("FAIL %s\n  want: %r\n  have: %r" % (name, want, have))
        failures += 1


def read_pam(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    header = data[:end].decode()
    width = int(re.search(r"WIDTH (\d+)", header).group(1))
    height = int(re.search(r"HEIGHT (\d+)", header).group(1))
    depth = int(re.search(r"DEPTH (\d+)", header).group(1))
    pixels = np.frombuffer(data[end:], np.uint8)[: width * height * depth].reshape(height, width, depth)
    if depth == 3:
        pixels = np.dstack([pixels, np.full((height, width), 255, np.uint8)])
    return pixels.astype(np.int64)


def straight(pixels, rule):
    """The rule Export follows: premultiplied colours divided back (rounded, at
    most 255) where alpha is neither 0 nor 255; additive light made opaque."""
    pixels = pixels.copy()
    if rule == "additive":
        pixels[..., 3] = 255
    elif rule == "premultiplied":
        a = pixels[..., 3:4]
        divided = np.minimum(255, (pixels[..., :3] * 255 + a // 2) // np.maximum(a, 1))
        pixels[..., :3] = np.where((a == 0) | (a == 255), pixels[..., :3], divided)
    return pixels


from raster_files import *  # noqa: E402,F403 (the fixtures)

grey = b"".join(struct.pack("<I", (i * 0x010101) | (0xFF000000 if i % 2 else 0)) for i in range(256))
files = {
    # name: (bytes, alpha rule, expected PNG names in sub-image order, mode per sub-image)
    "textures.wad": (
        wad3([(b"{fence", 0x43, mip_texture(16, 8, 1)), (b"conchars", 0x42, wad_picture(3, 2)),
              (b"{FENCE", 0x43, mip_texture(8, 8, 2)), (b"", 0x42, wad_picture(2, 1)),
              (b"../../x y", 0x42, wad_picture(1, 1)), (b"ABCDEFGHIJKLMNOP", 0x42, wad_picture(1, 2))]),
        "straight",
        ["textures.wad.{fence.png", "textures.wad.{fence.mip1.png", "textures.wad.{fence.mip2.png",
         "textures.wad.{fence.mip3.png", "textures.wad.conchars.png", "textures.wad.{FENCE.5.png",
         "textures.wad.{FENCE.mip1.6.png", "textures.wad.{FENCE.mip2.7.png", "textures.wad.{FENCE.mip3.8.png",
         "textures.wad.9.png", "textures.wad.______x_y.png", "textures.wad.ABCDEFGHIJKLMNOP.png"],
        "P"),
    "grey.bmp": (bitmap(4, 2, 8, [bytes((0, 1, 2, 3)), bytes((250, 251, 252, 255))], grey), "straight",
                 ["grey.bmp.0.png"], "P"),
    "mono.bmp": (bitmap(10, 2, 1, [bytes((0b10110010, 0b01000000)), bytes((0b01001101, 0b10000000))],
                        struct.pack("<II", 0xFF102030, 0xFFF0E0D0)), "straight", ["mono.bmp.0.png"], "P"),
    "sixteen.bmp": (bitmap(3, 1, 4, [bytes((0x1F, 0x70))], b"".join(struct.pack("<I", 0xFF000000 | i * 0x0F0F0F)
                                                                   for i in range(16))),
                    "straight", ["sixteen.bmp.0.png"], "P"),
    "colour.bmp": (bitmap(3, 2, 24, [bytes(range(9)), bytes(range(100, 109))]), "straight",
                   ["colour.bmp.0.png"], "RGB"),
    "alpha.bmp": (bitmap(2, 2, 32, [struct.pack("<II", 0x80FF0000, 0xFF00FF00), struct.pack("<II", 0, 0x10203040)]),
                  "straight", ["alpha.bmp.0.png"], "RGBA"),
    "additive.spr": (sprite(1, [bytes(range(6)), bytes(range(200, 206))]), "additive",
                     ["additive.spr.0.png", "additive.spr.1.png"], "P"),
    "test.spr": (sprite(3, [bytes((0, 1, 255, 3, 255, 5))]), "straight", ["test.spr.0.png"], "P"),
    "frame.did": (did_sprite(), "premultiplied", ["frame.did.0.png"], "P"),
    "colours.tim": (tim16(), "premultiplied", ["colours.tim.0.png"], "RGBA"),
    "picture.war": (raw_war(), "straight", ["picture.war.0.png"], "P"),
}
source = os.path.join(work, "files")
pams = os.path.join(work, "pam")
pngs = os.path.join(work, "png")
for folder in (source, pams, pngs):
    os.mkdir(folder)
for name, (data, *_rest) in files.items():
    open(os.path.join(source, name), "wb").write(data)

paths = [os.path.join(source, name) for name in files]
result = subprocess.run([probe, "--quiet", "--pam", pams, "--png", pngs] + paths, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
check("--png of every kind loads", (0, "result loaded\n" * len(files)), (result.returncode, result.stdout.decode()))
check("nothing written outside the folder", sorted(["files", "pam", "png"]), sorted(os.listdir(work)))
check("one PNG per sub-image, by index or item name",
      sorted(n for _, _, names, _ in files.values() for n in names), sorted(os.listdir(pngs)))

for name, (data, rule, names, mode) in files.items():
    for index, png_name in enumerate(names):
        what = "%s sub-image %d" % (name, index)
        path = os.path.join(pngs, png_name)
        if not os.path.exists(path):
            check(what + " written", True, False)
            continue
        image = Image.open(path)
        check(what + " mode", mode, image.mode)
        want = straight(read_pam(os.path.join(pams, "%s.%d.pam" % (name, index))), rule)
        have = np.array(image.convert("RGBA")).astype(np.int64)
        same = have.shape == want.shape and bool((have == want).all())
        check(what + " pixels equal the PAM in straight alpha", True, same)

def chunk(path, kind):
    """The data of the first chunk of that kind, or None."""
    data = open(path, "rb").read()
    at = 8
    while at + 8 <= len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == kind:
            return data[at + 8:at + 8 + length]
        at += 12 + length
    return None


# Indices survive: the PNG's indices are the file's, its palette the file's.
texture = Image.open(os.path.join(pngs, "textures.wad.{fence.mip1.png"))
want_indices = np.array([[(x * 7 + y * 3 + 1 + 1) & 255 for x in range(8)] for y in range(4)])
check("a texture's indices survive", True, bool((np.array(texture) == want_indices).all()))
check("a texture's own palette", list(palette768(1)), texture.getpalette()[:768])
check("an opaque palette has no tRNS chunk", None, chunk(os.path.join(pngs, "textures.wad.{fence.mip1.png"), b"tRNS"))
check("DID entry 0 transparent, the chunk ending there", b"\0", chunk(os.path.join(pngs, "frame.did.0.png"), b"tRNS"))
check("alpha-test sprite: only entry 255 transparent", bytes([255] * 255 + [0]),
      chunk(os.path.join(pngs, "test.spr.0.png"), b"tRNS"))
light = Image.open(os.path.join(pngs, "additive.spr.0.png"))
check("additive light: indices kept", [0, 1, 2, 3, 4, 5], list(np.array(light).flatten()))
check("additive light: opaque palette", None, chunk(os.path.join(pngs, "additive.spr.0.png"), b"tRNS"))
for name, bits in (("mono.bmp", 1), ("sixteen.bmp", 4), ("grey.bmp", 8), ("textures.wad.{fence.png", 8)):
    path = os.path.join(pngs, name if name.endswith(".png") else name + ".0.png")
    check("%s: %d bits per index" % (name, bits), bits, chunk(path, b"IHDR")[8])
check("1-bit indices unpacked by Pillow", [[0, 1, 0, 0, 1, 1, 0, 1, 1, 0], [1, 0, 1, 1, 0, 0, 1, 0, 0, 1]],
      np.array(Image.open(os.path.join(pngs, "mono.bmp.0.png"))).tolist())
bmp = Image.open(os.path.join(pngs, "grey.bmp.0.png"))
check("bitmap indices by colour", [[250, 251, 252, 255], [0, 1, 2, 3]], np.array(bmp).tolist())

# The subimage lines: names as stored (spaces as %20), mip levels.
lines = subprocess.run([probe, os.path.join(source, "textures.wad")], stdout=subprocess.PIPE).stdout.decode()
subimages = [l for l in lines.splitlines() if l.startswith("subimage")]
check("subimage line of a mip level",
      "subimage 1 8x4 palette 256 role - name {fence mip 1 format 256 colors (8-bit indexed)", subimages[1])
check("subimage line of a picture",
      "subimage 10 1x1 palette 256 role - name ../../x%20y format 256 colors (8-bit indexed)", subimages[10])
check("subimage line of an unnamed picture", "subimage 9 2x1 palette 256 role - name  format 256 colors (8-bit indexed)",
      subimages[9])
other = subprocess.run([probe, os.path.join(source, "colour.bmp")], stdout=subprocess.PIPE).stdout.decode()
check("other kinds keep their line", "subimage 0 3x2 palette 0 role - format True Color (B8G8R8)",
      [l for l in other.splitlines() if l.startswith("subimage")][0])

# Written again over the files there: the same files, nothing added.
again = subprocess.run([probe, "--quiet", "--png", pngs] + paths, stdout=subprocess.PIPE)
check("a second run writes over the same names", (0, sum(len(names) for _, _, names, _ in files.values())),
      (again.returncode, len(os.listdir(pngs))))
# A symbolic link where a PNG goes is not followed.
target = os.path.join(work, "elsewhere")
link_folder = os.path.join(work, "links")
os.mkdir(link_folder)
os.symlink(target, os.path.join(link_folder, "colour.bmp.0.png"))
linked = subprocess.run([probe, "--quiet", "--png", link_folder, os.path.join(source, "colour.bmp")],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
check("a link in the way fails the file", (1, False), (linked.returncode, os.path.exists(target)))
missing = subprocess.run([probe, "--quiet", "--png", os.path.join(work, "none"), os.path.join(source, "colour.bmp")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
check("a missing folder fails, saying why", (1, True), (missing.returncode, b"cannot write" in missing.stderr))

# ---- --thumbnail ----
# Blue rises from left to right, green from bottom to top.
big = bitmap(300, 150, 24, [b"".join(bytes((x * 255 // 299, y * 255 // 149, 128)) for x in range(300))
                            for y in range(150)])
open(os.path.join(source, "big.bmp"), "wb").write(big)
cases = [
    ("a large picture is fitted", "big.bmp", 128, (128, 64), "RGB", ("300", "150")),
    ("a small one is not enlarged", "alpha.bmp", 256, (2, 2), "RGBA", ("2", "2")),
    ("the first sub-image of a WAD", "textures.wad", 128, (16, 8), "RGB", ("16", "8")),
    ("premultiplied kinds in straight alpha", "colours.tim", 128, (3, 2), "RGBA", ("3", "2")),
]
for what, name, size, want_size, want_mode, want_text in cases:
    out = os.path.join(work, "thumb-%s.png" % name)
    status = subprocess.run([probe, "--thumbnail", str(size), os.path.join(source, name), out]).returncode
    image = Image.open(out) if status == 0 else None
    have = (status, image.size, image.mode, (image.text.get("Thumb::Image::Width"), image.text.get("Thumb::Image::Height"))) \
        if image else (status,)
    check("--thumbnail: " + what, (0, want_size, want_mode, want_text), have)
# Its pixels: an unscaled thumbnail equals the straight form of the PAM.
thumb = np.array(Image.open(os.path.join(work, "thumb-colours.tim.png")).convert("RGBA")).astype(np.int64)
want = straight(read_pam(os.path.join(pams, "colours.tim.0.pam")), "premultiplied")
want[want[..., 3] == 0] = 0  # transparent pixels carry no colour in a thumbnail
check("--thumbnail pixels", want.tolist(), thumb.tolist())
# A fitted thumbnail: each pixel the mean of the source pixels it covers
# (here 2 or 3 columns by 2 or 3 rows), so a gradient stays a gradient, top
# row first: the first column covers blue 0 and 0, the last 253 to 255.
fitted = np.array(Image.open(os.path.join(work, "thumb-big.bmp.png"))).astype(np.int64)
check("--thumbnail of a gradient: blue from left to right", (0, 254),
      (int(fitted[10, 0, 2]), int(fitted[10, 127, 2])))
check("--thumbnail of a gradient: green from the top down", (254, 1), (int(fitted[0, 5, 1]), int(fitted[63, 5, 1])))
check("--thumbnail of a gradient: red kept", {128}, set(fitted[..., 0].flatten().tolist()))

for what, arguments, want in [
    ("a file that is no picture", ["64", os.path.join(work, "files"), os.path.join(work, "x.png")], 1),
    ("a missing file", ["64", os.path.join(work, "missing"), os.path.join(work, "x.png")], 1),
    ("size 0", ["0", os.path.join(source, "alpha.bmp"), os.path.join(work, "x.png")], 2),
    ("too few arguments", ["64", os.path.join(source, "alpha.bmp")], 2),
]:
    status = subprocess.run([probe, "--thumbnail"] + arguments, stderr=subprocess.PIPE).returncode
    check("--thumbnail: " + what, want, status)
check("--png without a folder is bad usage", 2,
      subprocess.run([probe, "--png"], stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode)

print("%d check(s) failed" % failures if failures else "all passed")
subprocess.run(["rm", "-rf", work])
sys.exit(1 if failures else 0)
