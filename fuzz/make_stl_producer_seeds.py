#!/usr/bin/env python3
"""Writes the STL seeds of producer identification: one small file per header
or solid name that an exporter writes and that identification tells apart,
so that every branch of it starts from a seed rather than waiting for a
mutation to spell it.
Usage: make_stl_producer_seeds.py SEEDS-FOLDER (the folder that holds stl/)"""
import os
import struct
import sys

folder = os.path.join(sys.argv[1], "stl")


def binary(header):
    header = header.ljust(80, b"\0")[:80]
    out = bytearray(header) + struct.pack("<I", 1)
    for vector in ((0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 1, 0)):
        out += struct.pack("<3f", *vector)
    return bytes(out + struct.pack("<H", 0x7C1F))


def ascii(name, line_end=b"\n", indents=(b"", b"", b""), vertex=b"vertex ", end=b"endsolid"):
    facet, loop, corner = indents
    body = b""
    for _ in range(6):
        body += facet + b"facet normal 0 0 1" + line_end + loop + b"outer loop" + line_end
        for v in (b"0 0 0", b"1 0 0", b"0 1 0"):
            body += corner + vertex + v + line_end
        body += loop + b"endloop" + line_end + facet + b"endfacet" + line_end
    return b"solid " + name + line_end + body + end + line_end


def at(position, text, header):
    return header[:position] + text + header[position + len(text):]


colour = b"COLOR=\x80\x40\x20\xff"
quote_date = b"\"Object-0\"; Produced by Art of Illusion 3.0.3, Mon Jan 01 10:00:00 CET 2018"
seeds = {
    "binary-table-meshmixer": binary(b"MESHMIXER-STL-BINARY-FORMAT-"),
    "binary-table-inventor": binary(b"STLB ASM 218 part"),
    "binary-3dsmax": binary(b"STLEXP Box001"),
    "binary-archicad": binary(b"ArchiCAD_STL_Unit=CM_Scale=50"),
    "binary-archicad-bad-unit": binary(b"ArchiCAD_STL_Unit=FT_Scale=0"),
    "binary-blender-version": binary(b"Exported from Blender-2.79 (sub 0)"),
    "binary-blender-output": binary(b"Binary STL output from Blender: C:\\models\\cube.blend   "),
    "binary-cad-exchanger": binary(b"CAD Exchanger 3.9.0 binary"),
    "binary-cura": binary(b"CURA BINARY STL EXPORT. Mon 01 Jan 2018 10:00:00"),
    "binary-uranium": binary(b"Uranium STLWriter Mon 01 Jan 2018 10:00:00"),
    "binary-flashforge": binary(b"flashforge stl export    2018-01-01 10:00:00"),
    "binary-magics": binary(colour + b",MATERIAL=\x80\x80\x80\x00\x80\x80\x80\x00"),
    "binary-openscad": binary(at(30, b" ", colour + b"MATERIAL=" + b"\x80" * 11)),
    "binary-rhino": binary(b"Rhinoceros Binary STL ( Jan 01 2018 )"),
    "binary-solid-stl-output": binary(b"solid part\0STL Output"),
    "binary-solid-zero": binary(b"solid part\0more"),
    "binary-sketchup": binary(b"SketchUp STL Model   "),
    "binary-spaceclaim": binary(b"\"Body 1<stl unit=INCHES>\""),
    "binary-tinkercad": binary(colour),
    "binary-3dsystems-view": binary(b">3D Systems - View: part   "),
    "binary-3dv": binary(at(75, b"3DV*", b"part 1".ljust(80, b" "))),
    "binary-viscam-path": binary(at(69, b"_C", b"C:\\parts\\bracket.stl".ljust(69, b"_"))),
    "binary-file-path": binary(b"D:\\models\\part.stl"),
    "binary-designspark": binary(b"\"Part 1\"\0"),
    "binary-art-of-illusion": binary(quote_date),
    "binary-unit-in-header": binary(b"exported units=INCH"),
    "ascii-ironcad": ascii(b"part", end=b"end solid\r"),
    "ascii-ac3d": ascii(b"stl file generated from AC3D"),
    "ascii-art-of-illusion": ascii(quote_date),
    "ascii-cad-exchanger": ascii(b"CAD Exchanger 3.9"),
    "ascii-open-cascade": ascii(b"shape, STL ascii file, created with Open CASCADE Technology"),
    "ascii-spaceclaim": ascii(b"\"Body 1<stl unit=MM>\""),
    "ascii-turbocad": ascii(b"created by TurboCAD"),
    "ascii-vectorworks": ascii(b"STL file created by Vectorworks 2019"),
    "ascii-catia": ascii(b"CATIA STL"),
    "ascii-tinkercad": ascii(b"stl_item0"),
    "ascii-ivcon": ascii(b"MYSOLID created by IVCON"),
    "ascii-openscad": ascii(b"OpenSCAD_Model"),
    "ascii-sketchup-layout": ascii(b"body", b"\r\n", (b"", b"  ", b"    ")),
    "ascii-vtk-layout": ascii(b"body", b"\r\n", (b" ", b"  ", b"   ")),
    "ascii-netfabb-layout": ascii(b"solidname", b"\r\n", (b" ", b"  ", b"    ")),
    "ascii-tflex-layout": ascii(b"", b"\r\n", (b"", b"", b"")).replace(b"outer loop\r\n", b"outer loop \r\n"),
    "ascii-123d-layout": ascii(b"ascii", b"\r\n", (b"  ", b"    ", b"      "), b"vertex   "),
    "ascii-fusion-layout": ascii(b"ASCII", b"\r\n", (b"  ", b"    ", b"      "), b"vertex   "),
}

os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, "producer-" + name + ".stl"), "wb") as f:
        f.write(data)
