#!/usr/bin/env python3
"""Writes the compressed seeds of the mesh fuzz targets: small models of each
kind as gzip streams (one member, two members, padding after the last).
Usage: make_gzip_seeds.py SEEDS-FOLDER (the folder that holds stl/, vrml1/, vrml2/)"""
import gzip
import os
import struct
import sys

root = sys.argv[1]


def binary_stl():
    out = bytearray(b"binary seed".ljust(80, b"\0")) + struct.pack("<I", 2)
    for t in (((0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (1.5, -2, 3), (4, 5, -6), (7, 8, 9))):
        for vector in t:
            out += struct.pack("<3f", *vector)
        out += struct.pack("<H", 0)
    return bytes(out)


models = {
    "stl": {
        "ascii": b"solid seed\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                 b" endloop\nendfacet\nendsolid seed\n",
        "binary": binary_stl(),
    },
    "vrml1": {
        "scene": b"#VRML V1.0 ascii\nSeparator {\n Material { diffuseColor 1 0 0 }\n"
                 b" Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n"
                 b" Translation { translation 2 0 0 } Cube { } }\n",
    },
    "vrml2": {
        "scene": b"#VRML V2.0 utf8\nDEF T Transform { translation 1 2 3 children [\n"
                 b" Shape { appearance Appearance { material Material { } } geometry Box { size 1 2 3 } }\n"
                 b" Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }"
                 b" coordIndex [ 0 1 2 -1 ] } } ] }\nUSE T\n",
    },
}

for folder, files in models.items():
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    for name, data in files.items():
        half = len(data) // 2
        streams = {
            "": gzip.compress(data, 9, mtime=0),
            "-two-members": gzip.compress(data[:half], mtime=0) + gzip.compress(data[half:], mtime=0),
            "-padded": gzip.compress(data, mtime=0) + bytes(16),
        }
        for suffix, stream in streams.items():
            with open(os.path.join(root, folder, "compressed-%s%s.gz" % (name, suffix)), "wb") as out:
                out.write(stream)
