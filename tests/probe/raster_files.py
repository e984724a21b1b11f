"""Small raster files of every kind that the probe's tests write."""
import struct

def le16(v): return struct.pack("<H", v)
def le32(v): return struct.pack("<I", v)


def palette768(salt):
    return b"".join(bytes((i, (i * salt) & 255, 255 - i)) for i in range(256))


def mip_texture(width, height, salt):
    """A Half-Life mip texture: header, four levels of indices, palette."""
    header = b"ignored\0".ljust(16, b"\0") + le32(width) + le32(height)
    levels, offsets, offset = b"", b"", 40
    for level in range(4):
        w, h = width >> level, height >> level
        pixels = bytes((x * 7 + y * 3 + level + salt) & 255 for y in range(h) for x in range(w))
        offsets += le32(offset)
        levels += pixels
        offset += len(pixels)
    return header + offsets + levels + le16(256) + palette768(salt)


def wad3(items):
    body, entries = b"", b""
    for name, kind, data in items:
        entries += le32(12 + len(body)) + le32(len(data)) + le32(len(data)) + bytes((kind, 0)) + le16(0)
        entries += name.ljust(16, b"\0")[:16]
        body += data
    return b"WAD3" + le32(len(items)) + le32(12 + len(body)) + body + entries


def wad_picture(width, height):
    return le32(width) + le32(height) + bytes(range(width * height)) + le16(256) + palette768(5)


def bitmap(width, height, bits, pixels, palette=b""):
    stride = (width * bits // 8 + 3) & ~3
    rows = b"".join(pixels[y].ljust(stride, b"\0") for y in range(height))  # bottom row first
    colours = len(palette) // 4
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, colours, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows


def sprite(blend, frames):
    header = b"IDSP" + le32(2) + le32(2) + le32(blend) + struct.pack("<f", 1) + le32(3) + le32(2)
    header += le32(len(frames)) + struct.pack("<f", 0) + le32(0) + le16(256) + palette768(11)
    body = b"".join(le32(0) + struct.pack("<ii", 0, 0) + le32(3) + le32(2) + f for f in frames)
    return header + body


def did_sprite():
    # One 8 x 2 frame: half-width 4, four planes of 2 x 2 bytes; index 0 is transparent.
    planes = bytes((0, 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15))
    frame = bytes((4, 2)) + planes
    data = bytes((1,)) + le16(3) + frame
    return data.ljust(20, b"\0")


def tim16():
    # 16-bit direct colour 3 x 2: black (transparent), a half-bright colour
    # with the semi-transparency bit, and opaque ones.
    colours = [0x0000, 0x801F, 0x03E0, 0x7C00, 0xFFFF, 0x0001]
    image = le32(12 + len(colours) * 2) + le16(0) + le16(0) + le16(3) + le16(2)
    image += b"".join(le16(c) for c in colours)
    return le32(0x10) + le32(2) + image


def raw_war():
    palette = b"".join(bytes((i % 64, (i // 4) % 64, 63 - i % 64)) for i in range(256))
    return b"war " + palette + bytes((x * 3 + y) & 255 for y in range(200) for x in range(320))




def pcx():
    """A 3 x 1 PCX, 8 bits through the VGA palette, run-length encoded."""
    header = bytes((10, 5, 1, 8)) + le16(0) + le16(0) + le16(2) + le16(0) + le16(72) + le16(72)
    header += bytes(48) + bytes((0, 1)) + le16(4) + le16(1) + bytes(58)
    palette = b"".join(bytes((i, 255 - i, i // 2)) for i in range(256))
    return header + bytes((1, 2, 0xC2, 3)) + bytes((12,)) + palette


def iff_chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def ilbm():
    """A 16 x 2 ILBM of one plane, black and white."""
    bmhd = struct.pack(">HHhhBBBBHBBhh", 16, 2, 0, 0, 1, 0, 0, 0, 0, 1, 1, 16, 2)
    chunks = iff_chunk(b"BMHD", bmhd) + iff_chunk(b"CMAP", b"\0\0\0\xff\xff\xff")
    chunks += iff_chunk(b"BODY", b"\x80\0\x01\0")
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"ILBM" + chunks


def acbm():
    """The same kind of picture with its planes whole (ABIT) instead of interleaved."""
    bmhd = struct.pack(">HHhhBBBBHBBhh", 16, 2, 0, 0, 1, 0, 0, 0, 0, 1, 1, 16, 2)
    chunks = iff_chunk(b"BMHD", bmhd) + iff_chunk(b"CMAP", b"\0\0\0\xff\xff\xff")
    chunks += iff_chunk(b"ABIT", b"\x80\x01\x00\xff")
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"ACBM" + chunks


def wad2_a4(width, height):
    """A 3D GameStudio A4 WAD2 of one 16-bit mip texture."""
    header = b"a4wall".ljust(16, b"\0") + le32(width) + le32(height)
    levels, offsets, offset = b"", b"", 40
    for level in range(4):
        w, h = width >> level, height >> level
        pixels = b"".join(le16((x * 2048 + y * 64) & 0xFFFF) for y in range(h) for x in range(w))
        offsets += le32(offset)
        levels += pixels
        offset += len(pixels)
    item = header + offsets + levels
    entry = le32(12) + le32(len(item)) + le32(len(item)) + bytes((0x54, 0)) + le16(0) + b"a4wall".ljust(16, b"\0")
    return b"WAD2" + le32(1) + le32(12 + len(item)) + item + entry
