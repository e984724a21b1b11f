#!/usr/bin/env python3
"""Writes the compressed-model fixtures of the gzip tests into a folder.

Each model is written plain and compressed several ways: Python's gzip module
(NAME.gz), the gzip program (NAME.tool.gz), two members cut in the middle of a
line (NAME.multi.gz) and one member whose header carries every optional field
(NAME.fields.gz). Beside them: damaged streams, padding after the last member,
a file compressed twice, a large file for progress, a small file that
inflates far past the bound, a VRML file of 48 MiB that compresses as real
files do, and compressed files that hold no model (a bitmap, a text).
Usage: make_gzip_fixtures.py FOLDER
"""
import gzip
import pathlib
import random
import struct
import subprocess
import sys
import zlib


def binary_stl():
    triangles = [
        ((0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (1.5, -2.25, 3), (4, 5.5, -6), (7, 8, 9.125)),
        ((1, 0, 0), (-1, -1, -1), (2, 0, 0), (0, 3, 0)),
    ]
    out = bytearray(b'COLOR=\x10\x20\x30\x40,MATERIAL=part'.ljust(80, b'\0'))
    out += struct.pack('<I', len(triangles))
    for t in triangles:
        for vector in t:
            out += struct.pack('<3f', *vector)
        out += struct.pack('<H', 0x1F)
    return bytes(out)


def ascii_facet(normal, *vertices):
    lines = ['facet normal %s %s %s' % normal, ' outer loop']
    lines += ['  vertex %s %s %s' % v for v in vertices]
    return '\n'.join(lines + [' endloop', 'endfacet', ''])


ASCII_STL = ('solid first\n' + ascii_facet((0, 0, 1), (1, 0, 0), (1, 2, 0), (0, 0, -3)) + 'endsolid first\n'
             + 'solid\n' + ascii_facet((0, 1, 0), (-4, 0, 0), (-4, 2, 0), (0, 0, -3))
             + ascii_facet((1, 0, 0), (2.5, 0, 0), (2, 2e1, 0), (0, 0, 3)) + 'end solid\n').encode()

VRML1 = b'''#VRML V1.0 ascii
Separator {
  Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ] }
  IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 1, 3, 2, -1 ] }
  ShapeHints { vertexOrdering SIDEWAYS }
  Cube { width 2 }
}
'''

# A name that starts with a digit: a warning with its line number (line 4).
VRML2 = b'''#VRML V2.0 utf8
# a scene of two shapes
Transform { translation 1 2 3 children [
  DEF 1box Shape { geometry Box { size 1 2 3 } }
  Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ] } }
] }
'''

# An error on line 3 ends the load.
VRML2_ERROR = b'''#VRML V2.0 utf8
Shape { geometry Box {} }
Shape { geometry Sphere { radius "x" } }
'''

def gradient_bitmap():
    """An 8x4 bitmap of 24 bits, rows bottom-up."""
    width, height = 8, 4
    rows = bytes(channel for y in range(height) for x in range(width) for channel in (16 * x, 40 * y, 200 - 20 * x))
    header = b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows


MODELS = {
    'ascii.stl': ASCII_STL,
    'binary.stl': binary_stl(),
    'vrml1.wrl': VRML1,
    'vrml2.wrl': VRML2,
    'vrml2-error.wrl': VRML2_ERROR,
}


def member_with_fields(data):
    """One member with extra field, name, comment and header CRC."""
    flags = 0x02 | 0x04 | 0x08 | 0x10
    header = bytearray(b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 1700000000) + b'\x02\x03')
    extra = b'AB' + struct.pack('<H', 3) + b'xyz'
    header += struct.pack('<H', len(extra)) + extra
    header += b'model.wrl\0' + b'a comment\0'
    header += struct.pack('<H', zlib.crc32(header) & 0xFFFF)
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflater.compress(data) + deflater.flush()
    return bytes(header) + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xFFFFFFFF)


def compressed_with_tool(data):
    return subprocess.run(['gzip', '-9', '-n', '-c'], input=data, stdout=subprocess.PIPE, check=True).stdout


def big_ascii_stl():
    """About 2 MB of facets that compress little, for several progress steps."""
    rng = random.Random(22)
    facets = []
    for _ in range(6000):
        vertices = [tuple('%.6f' % rng.uniform(-100, 100) for _ in range(3)) for _ in range(3)]
        facets.append(ascii_facet(('0', '0', '1'), *vertices))
    return ('solid big\n' + ''.join(facets) + 'endsolid big\n').encode()


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in MODELS.items():
        (folder / name).write_bytes(data)
        (folder / (name + '.gz')).write_bytes(gzip.compress(data, mtime=0))
        (folder / (name + '.tool.gz')).write_bytes(compressed_with_tool(data))
        cut = len(data) // 2 + 3
        (folder / (name + '.multi.gz')).write_bytes(gzip.compress(data[:cut], mtime=0)
                                                   + gzip.compress(data[cut:], mtime=0))
        (folder / (name + '.fields.gz')).write_bytes(member_with_fields(data))

    good = bytearray(gzip.compress(ASCII_STL, mtime=0))
    bad_crc = bytearray(good)
    bad_crc[-8] ^= 0x01
    bad_length = bytearray(good)
    bad_length[-4] ^= 0x01
    # Block type 3 is reserved: the first block is invalid.
    bad_block = bytearray(good)
    bad_block[10] |= 0x06
    bad_header = bytearray(member_with_fields(ASCII_STL))
    bad_header[4] ^= 0x01  # the header CRC no longer matches
    (folder / 'bad-crc.gz').write_bytes(bad_crc)
    (folder / 'bad-length.gz').write_bytes(bad_length)
    (folder / 'bad-block.gz').write_bytes(bad_block)
    (folder / 'bad-header.gz').write_bytes(bad_header)
    (folder / 'padded.gz').write_bytes(bytes(good) + bytes(512))
    (folder / 'ascii.stl.gz.gz').write_bytes(gzip.compress(bytes(good), mtime=0))
    (folder / 'big.stl.gz').write_bytes(gzip.compress(big_ascii_stl(), mtime=0))
    picture = gradient_bitmap()
    (folder / 'picture.bmp').write_bytes(picture)
    (folder / 'picture.bmp.gz').write_bytes(gzip.compress(picture, mtime=0))
    # A text that begins like an ASCII STL but is none.
    (folder / 'words.txt.gz').write_bytes(gzip.compress(b'solidarity with every reader\n' * 20, mtime=0))
    # 48 MiB of VRML comments, each line numbered at random so that the text
    # compresses far less than a bomb (about 100:1) and inflates past what
    # a thumbnail holds.
    numbers = random.Random(29)
    lines = b''.join(b'#%08d' % numbers.randrange(10**8) + b' ' * 990 + b'\n'
                     for _ in range(48 * 1024 * 1024 // 1000))
    (folder / 'large.wrl.gz').write_bytes(gzip.compress(b'#VRML V2.0 utf8\n' + lines + b'Shape { geometry Box {} }\n',
                                                        6, mtime=0))
    # About 8 KB that inflate to 8 MB.
    (folder / 'bomb.gz').write_bytes(gzip.compress(b'solid x\n' + b' ' * 8000000, 9, mtime=0))


if __name__ == '__main__':
    main()
