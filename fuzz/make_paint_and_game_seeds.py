#!/usr/bin/env python3
# Usage: make_paint_and_game_seeds.py fuzz/seeds/image
# Writes small seed files of the IFF, PCX, TIM, WAD and sprite kinds.
import struct, os, sys
out = sys.argv[1]
def chunk(i, d): return i + struct.pack('>I', len(d)) + d + (b'\0' if len(d) & 1 else b'')
def form(t, chunks): return b'FORM' + struct.pack('>I', 4 + len(chunks)) + t + chunks
def bmhd(w, h, planes, masking=0, comp=0, key=0): return chunk(b'BMHD', struct.pack('>HHhhBBBBHBBhh', w, h, 0, 0, planes, masking, comp, 0, key, 1, 1, w, h))
def w(name, data): open(os.path.join(out, name), 'wb').write(data)
cmap16 = chunk(b'CMAP', bytes(range(48)))
w('iff-ham6-byterun1.iff', form(b'ILBM', bmhd(6, 3, 6, 0, 1) + cmap16 + chunk(b'CAMG', struct.pack('>I', 0x800)) + chunk(b'TINY', struct.pack('>HH', 2, 1) + b'\x01\x80\x00') + chunk(b'BODY', (b'\x01\x25\x11' + b'\xfe\x00' * 5) * 3)))
w('iff-mask-ctbl.iff', form(b'ILBM', bmhd(9, 2, 4, 1) + chunk(b'CTBL', bytes(range(64))) + chunk(b'ANNO', b'seed') + chunk(b'BODY', bytes(range(40)))))
w('iff-sham.iff', form(b'ILBM', bmhd(4, 2, 6) + chunk(b'SHAM', b'\0\0' + bytes(range(64))) + chunk(b'BODY', bytes(24))))
w('iff-pbm.lbm', form(b'PBM ', bmhd(3, 2, 8, 2, 1, 4) + chunk(b'CMAP', bytes(range(256)) * 3) + chunk(b'BODY', b'\x03\x01\x02\x03\x04\xfe\x07')))
w('iff-acbm-24.iff', form(b'ACBM', bmhd(2, 2, 24) + chunk(b'ABIT', bytes(range(96)))))
w('iff-palette.iff', form(b'ILBM', chunk(b'CMAP', bytes(range(30)))))
def pcx(bits, planes, w_, h_, bpl, enc, data, tail=b''):
    hdr = struct.pack('<BBBBhhhhHH', 10, 5, enc, bits, 0, 0, w_ - 1, h_ - 1, 72, 72) + bytes(range(48)) + bytes([0, planes]) + struct.pack('<HH', bpl, 1) + bytes(58)
    return hdr + data + tail
w('pcx-8bit-rle.pcx', pcx(8, 1, 5, 2, 6, 1, b'\x01\xc3\x05\x07\xc2\x00\x09\xc5\x01', b'\x0c' + bytes(range(256)) * 3))
w('pcx-24bit-rle.pcx', pcx(8, 3, 3, 2, 4, 1, b'\xcc\x10\xcc\x20'))
w('pcx-4planes.pcx', pcx(1, 4, 9, 2, 2, 1, b'\xc8\xaa\xc8\x55'))
# Large enough for the reader's 64-byte steps: literals, runs, values of 192 and up.
mixed = b''.join(bytes([0xc0 | (i * 7) % 64, 200 + i % 50]) if i % 3 else bytes([i % 192]) for i in range(900))
w('pcx-8bit-rle-wide.pcx', pcx(8, 1, 120, 90, 120, 1, mixed, b'\x0c' + bytes(range(256)) * 3))
w('pcx-cga-raw.pcx', pcx(2, 1, 320, 200, 80, 0, bytes(16000)))
def tim(flags, clut, cw, ch, units, h, pixels):
    b = struct.pack('<II', 0x10, flags)
    if flags & 8: b += struct.pack('<IHHHH', 12 + len(clut), 0, 480, cw, ch) + clut
    return b + struct.pack('<IHHHH', 12 + len(pixels), 0, 0, units, h) + pixels
w('tim-4bit-two-palettes.tim', tim(8, bytes(range(64)), 32, 1, 2, 2, bytes(range(8))))
w('tim-8bit.tim', tim(9, bytes(range(256)) * 2, 256, 1, 1, 2, b'\x00\x10\xff\x80'))
w('tim-16bit.tim', tim(2, b'', 0, 0, 2, 2, b'\x00\x00\x00\x80\x1f\x00\xff\x7f'))
w('tim-24bit.tim', tim(3, b'', 0, 0, 3, 2, bytes(range(12))))
# No CLUT: the 4-bit picture is shown with the grey ramp.
w('tim-4bit-no-clut.tim', tim(0, b'', 0, 0, 2, 2, bytes(range(8))))
def wad(magic, items):
    body = b''; dirs = b''
    for data, typ in items:
        dirs += struct.pack('<IIIBBH', 12 + len(body), len(data), len(data), typ, 0, 0) + b'name'.ljust(16, b'\0')
        body += data
    return magic + struct.pack('<II', len(items), 12 + len(body)) + body + dirs
def mip(w_, h_, bpp, pal):
    hdr = b'wall'.ljust(16, b'\0') + struct.pack('<II', w_, h_); offs = []; lv = b''; o = 40
    for l in range(4):
        n = (w_ >> l) * (h_ >> l) * bpp; offs.append(o); lv += bytes((i * 7) & 255 for i in range(n)); o += n
    return hdr + struct.pack('<IIII', *offs) + lv + (struct.pack('<H', 256) + bytes(range(256)) * 3 if pal else b'')
w('wad3-mip-picture-font.wad', wad(b'WAD3', [(mip(16, 8, 1, True), 0x43), (struct.pack('<II', 2, 2) + b'\1\2\3\4' + struct.pack('<H', 256) + bytes(768), 0x42), (struct.pack('<II', 0, 1) + bytes(1032) + bytes(256) + struct.pack('<H', 256) + bytes(768), 0x46)]))
w('wad2-a4.wad', wad(b'WAD2', [(mip(8, 8, 2, False), 0x54)]))
w('wad2-quake.wad', wad(b'WAD2', [(mip(16, 8, 1, False), 0x44), (struct.pack('<II', 3, 2) + bytes(range(6)), 0x42)]))
spr = b'IDSP' + struct.pack('<IIIfIIIfI', 2, 2, 3, 1.0, 2, 2, 2, 0.0, 0) + struct.pack('<H', 256) + bytes(range(256)) * 3
for n in (4, 1):
    spr += struct.pack('<IiiII', 0, 0, 0, 2, n // 2 or 1) + bytes(range(250, 250 + (2 * (n // 2 or 1))))
w('sprite-alphatest.spr', spr)
w('sprite-quake.spr', b'IDSP' + struct.pack('<IIfIIIfI', 1, 2, 1.0, 2, 2, 2, 0.0, 0) + (struct.pack('<IiiII', 0, 0, 0, 2, 2) + bytes([1, 2, 254, 255])) * 2)
w('did-two-frames.spr', bytes([2, 5, 0, 15, 0]) + bytes([4, 2]) + bytes(range(8)) + bytes([2, 1]) + bytes([1, 2, 3, 4]) + bytes(8))
# The raw 320 x 200 picture is recognised only at exactly 64,772 bytes.
w('raw-war-320x200.raw', b'war ' + bytes(i * 5 % 64 for i in range(768)) + bytes((x ^ y) & 255 for y in range(200) for x in range(320)))
