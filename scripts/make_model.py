#!/usr/bin/python3
"""Writes a knobbly torus of about TRIANGLES triangles as binary or ASCII STL,
ring by ring so that a file of gigabytes never sits in memory, or as a VRML
1.0 or 2.0 indexed face set. The same shape at any triangle count, so a huge
file can be compared with a small one. Prints the triangle count.

Usage: make_model.py OUTPUT TRIANGLES [binary|ascii|vrml1|vrml2]
"""
import math
import struct
import sys

import numpy as np


def grid(triangles):
    # U around the ring, V around the tube, U = 2.5 V.
    v = max(4, int(math.sqrt(triangles / 5)))
    u = max(4, triangles // (2 * v))
    return u, v


def ring(u_count, v_count, i):
    """The points of ring i (v_count + 1 of them, the last repeating the first)."""
    a = 2 * math.pi * i / u_count
    b = np.linspace(0, 2 * math.pi, v_count + 1)
    r = 1 + 0.15 * np.sin(7 * a) * np.sin(5 * b)
    x = (3 + r * np.cos(b)) * math.cos(a)
    y = (3 + r * np.cos(b)) * math.sin(a)
    z = r * np.sin(b)
    return np.stack([x, y, z], axis=1).astype(np.float32)


def write_vrml(out, u_count, v_count, version):
    with open(out, 'w') as f:
        if version == 1:
            f.write('#VRML V1.0 ascii\nSeparator {\nCoordinate3 { point [\n')
        else:
            f.write('#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n')
        for i in range(u_count):
            f.write(''.join('%.6g %.6g %.6g,\n' % tuple(p) for p in ring(u_count, v_count, i)[:-1]))
        f.write('] }\n' if version == 2 else '] }\nIndexedFaceSet {\n')
        f.write('coordIndex [\n')
        for i in range(u_count):
            n = (i + 1) % u_count
            f.write(''.join('%d,%d,%d,-1,%d,%d,%d,-1,\n' % (
                i * v_count + j, n * v_count + j, n * v_count + (j + 1) % v_count,
                i * v_count + j, n * v_count + (j + 1) % v_count, i * v_count + (j + 1) % v_count)
                for j in range(v_count)))
        f.write('] } }\n' if version == 2 else '] } }\n')


def main():
    out, triangles = sys.argv[1], int(sys.argv[2])
    form = sys.argv[3] if len(sys.argv) > 3 else 'binary'
    ascii_form = form == 'ascii'
    u_count, v_count = grid(triangles)
    if form in ('vrml1', 'vrml2'):
        write_vrml(out, u_count, v_count, int(form[-1]))
        print(2 * u_count * v_count)
        return
    record = np.dtype([('normal', '<f4', 3), ('vertices', '<f4', (3, 3)), ('attribute', '<u2')])
    with open(out, 'wb') as f:
        if ascii_form:
            f.write(b'solid torus\n')
        else:
            f.write(b'knobbly torus'.ljust(80, b' ') + struct.pack('<I', 2 * u_count * v_count))
        current = ring(u_count, v_count, 0)
        for i in range(u_count):
            following = ring(u_count, v_count, i + 1)
            a, b = current[:-1], current[1:]
            c, d = following[:-1], following[1:]
            rows = np.zeros(2 * v_count, dtype=record)
            rows['vertices'][0::2] = np.stack([a, c, d], axis=1)
            rows['vertices'][1::2] = np.stack([a, d, b], axis=1)
            if ascii_form:
                lines = []
                for t in rows['vertices']:
                    lines.append('facet normal 0 0 0\nouter loop\n' +
                                 ''.join('vertex %.6g %.6g %.6g\n' % tuple(p) for p in t) +
                                 'endloop\nendfacet\n')
                f.write(''.join(lines).encode())
            else:
                f.write(rows.tobytes())
            current = following
        if ascii_form:
            f.write(b'endsolid torus\n')
    print(2 * u_count * v_count)


main()
