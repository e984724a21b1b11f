"""The probe's PLY files read back by assimp (assimp-utils, a raw import) and
compared with the probe's own lines for the same files: as many vertices and
faces as the shown nodes' meshes hold, and the box of the bbox line. The file
is also read here with numpy, field by field as its header declares, for what
assimp does not print: unit normals, the material's colour, and the star's
face covered once.

Usage: ply_peer_test.py PROBE"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy

probe = sys.argv[1]
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(what + (": " + detail if detail else ""))


def star(points, outer, inner):
    corners = []
    for i in range(2 * points):
        angle, radius = math.pi * i / points, inner if i % 2 else outer
        corners.append((radius * math.cos(angle), radius * math.sin(angle)))
    return corners


def area(polygon):
    twice = 0.0
    for i, (x0, y0) in enumerate(polygon):
        x1, y1 = polygon[(i + 1) % len(polygon)]
        twice += x0 * y1 - x1 * y0
    return abs(twice) / 2


STAR = star(5, 2.0, 0.8)
star_points = ", ".join("%.9g %.9g 0" % p for p in STAR)
L_SECTION = "3 1, 1 1, 1 2, 0 2, 0 0, 3 0, 3 1"

FILES = {
    # A red star face (convex FALSE), moved; an extrusion of an L turned and
    # scaled, shown twice through USE; a Switch whose hidden choice, a small box
    # inside the others (the bbox line counts it, the drawn scene does not).
    "scene.wrl": "#VRML V2.0 utf8\n"
    "Transform { translation 10 0 0 children Shape {\n"
    "  appearance Appearance { material Material { diffuseColor 1 0 0 } }\n"
    "  geometry IndexedFaceSet { coord Coordinate { point [%s] } coordIndex [0 1 2 3 4 5 6 7 8 9 -1]\n"
    "    convex FALSE solid FALSE } } }\n"
    "DEF turned Transform { rotation 0 0 1 0.5 scale 2 1 0.5 children Shape {\n"
    "  geometry Extrusion { crossSection [%s] spine [0 0 0, 0 3 0, 1 5 0] } } }\n"
    "Transform { translation 0 -8 0 children USE turned }\n"
    "Switch { whichChoice 1 choice [ Shape { geometry Box { size 0.2 0.2 0.2 } }\n"
    "  Shape { geometry Sphere { radius 0.5 } } ] }\n" % (star_points, L_SECTION),
    "scene1.wrl": "#VRML V1.0 ascii\n"
    "Separator { Material { diffuseColor [0 0 1] }\n"
    "  Coordinate3 { point [3 1 0, 1 1 0, 1 2 0, 0 2 0, 0 0 0, 3 0 0] }\n"
    "  IndexedFaceSet { coordIndex [0, 1, 2, 3, 4, 5, -1] }\n"
    "  Translation { translation 0 0 4 } Cube { width 1 height 2 depth 3 } }\n",
}


def binary_stl(path):
    """A cube of side 10 (file units, millimetres, +Z up) from 0 to 10."""
    corners = [(x, y, z) for x in (0, 10) for y in (0, 10) for z in (0, 10)]
    faces = [(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
             (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)]
    with open(path, "wb") as out:
        out.write(b"cube".ljust(80, b" ") + struct.pack("<I", len(faces)))
        for face in faces:
            out.write(struct.pack("<3f", 0, 0, 0))
            for corner in face:
                out.write(struct.pack("<3f", *corners[corner]))
            out.write(b"\0\0")


def probe_lines(path):
    """The vertices and triangles of the shown nodes' meshes, whether a node
    is hidden, and the bbox line."""
    text = subprocess.run([probe, path], capture_output=True, text=True, check=True).stdout
    meshes, shown, hidden, box = {}, [], False, None
    for line in text.splitlines():
        words = line.split()
        if words[0] == "mesh":
            meshes[words[1]] = (int(words[3]), int(words[5]))
        elif words[0] == "node" and words[3] == "1" and words[4] != "-":
            if words[2] == "1":
                shown.append(words[4])
            else:
                hidden = True
        elif words[0] == "bbox":
            box = [float(w) for w in words[1:]]
    vertices = sum(meshes[m][0] for m in shown)
    faces = sum(meshes[m][1] for m in shown)
    return vertices, faces, hidden, box


def assimp_info(path):
    text = subprocess.run(["assimp", "info", path, "-r"], capture_output=True, text=True).stdout
    numbers = {}
    for key in ("Vertices", "Faces"):
        found = re.search(r"^%s:\s+(\d+)" % key, text, re.M)
        numbers[key] = int(found.group(1)) if found else None
    points = []
    for key in ("Minimum point", "Maximum point"):
        found = re.search(r"^%s\s+\(([^)]*)\)" % key, text, re.M)
        points.append([float(v) for v in found.group(1).split()] if found else None)
    return numbers["Vertices"], numbers["Faces"], points[0], points[1]


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    check(path + " is binary little-endian", header[1] == "format binary_little_endian 1.0", header[1])
    vertices = int(next(l for l in header if l.startswith("element vertex")).split()[2])
    faces = int(next(l for l in header if l.startswith("element face")).split()[2])
    vertex = numpy.dtype([("position", "<f4", 3), ("normal", "<f4", 3), ("colour", "u1", 4)])
    face = numpy.dtype([("corners", "u1"), ("index", "<i4", 3)])
    v = numpy.frombuffer(data, vertex, vertices, end)
    f = numpy.frombuffer(data, face, faces, end + vertices * vertex.itemsize)
    check(path + " ends after its faces", len(data) == end + vertices * vertex.itemsize + faces * face.itemsize)
    return v, f


work = tempfile.mkdtemp()
try:
    paths = []
    for name, text in FILES.items():
        paths.append(os.path.join(work, name))
        with open(paths[-1], "w") as out:
            out.write(text)
    paths.append(os.path.join(work, "cube.stl"))
    binary_stl(paths[-1])
    plies = os.path.join(work, "plies")
    os.mkdir(plies)
    run = subprocess.run([probe, "--quiet", "--ply", plies] + paths, capture_output=True, text=True)
    check("the probe loads every file", run.returncode == 0, run.stdout + run.stderr)

    for path in paths:
        name = os.path.basename(path)
        ply = os.path.join(plies, name + ".ply")
        vertices, faces, hidden, box = probe_lines(path)
        peer_vertices, peer_faces, low, high = assimp_info(ply)
        check(name + ": assimp's vertex count", peer_vertices == vertices, "%s, want %d" % (peer_vertices, vertices))
        check(name + ": assimp's face count", peer_faces == faces, "%s, want %d" % (peer_faces, faces))
        if low is None or high is None:
            check(name + ": assimp prints a box", False)
            continue
        extent = max(box[3 + k] - box[k] for k in range(3))
        check(name + ": a hidden node", hidden == (name == "scene.wrl"))
        for k in range(3):
            # assimp prints six decimals.
            tolerance = 1e-6 + 1e-5 * extent
            agrees = abs(low[k] - box[k]) <= tolerance and abs(high[k] - box[3 + k]) <= tolerance
            check(name + ": assimp's box", agrees, "%s %s, want %s" % (low, high, box))

        v, f = read_ply(ply)
        check(name + ": three corners a face", (f["corners"] == 3).all())
        check(name + ": indices name vertices", ((f["index"] >= 0) & (f["index"] < len(v))).all())
        lengths = numpy.linalg.norm(v["normal"].astype(numpy.float64), axis=1)
        units = (numpy.abs(lengths - 1) < 1e-5).sum() + (lengths == 0).sum()
        check(name + ": normals of unit length or none", units == len(v))

    # The red star: its own vertices, in the plane z = 0, moved by 10 along x.
    v, f = read_ply(os.path.join(plies, "scene.wrl.ply"))
    corners = v["position"].astype(numpy.float64)[f["index"]]
    flat = numpy.all(numpy.abs(corners[:, :, 2]) < 1e-6, axis=1) & numpy.all(corners[:, :, 0] > 7, axis=1)
    star_faces = corners[flat]
    check("the star's faces", len(star_faces) == len(STAR) - 2, str(len(star_faces)))
    cross = numpy.cross(star_faces[:, 1] - star_faces[:, 0], star_faces[:, 2] - star_faces[:, 0])
    check("the star covered once", abs(numpy.linalg.norm(cross, axis=1).sum() / 2 - area(STAR)) < 1e-4 * area(STAR),
          "%g, want %g" % (numpy.linalg.norm(cross, axis=1).sum() / 2, area(STAR)))
    check("the star's faces turn one way", (cross[:, 2] > 0).all() or (cross[:, 2] < 0).all())
    star_colours = v["colour"][f["index"][flat].ravel()]
    check("the star in its material's red", (star_colours[:, 0] == 255).all() and (star_colours[:, 1:3] == 0).all()
          and (star_colours[:, 3] == 255).all(), str(star_colours[:2]))
    # Faces front counter-clockwise: the star's normals agree with its turn.
    star_normals = v["normal"][f["index"][flat][:, 0]]
    check("normals on the faces' front side", (numpy.einsum("ij,ij->i", star_normals, cross) > 0).all())
    # The STL cube: millimetres to metres, +Z turned to +Y; the file's corner
    # (10, 10, 10) stands at (0.01, 0.01, -0.01).
    v, f = read_ply(os.path.join(plies, "cube.stl.ply"))
    positions = v["position"].astype(numpy.float64)
    check("the cube in metres with +Y up", numpy.allclose(positions.min(axis=0), [0, 0, -0.01])
          and numpy.allclose(positions.max(axis=0), [0.01, 0.01, 0]), str(positions.min(axis=0)))
finally:
    shutil.rmtree(work)

for failure in failures:
    print("FAILED " + failure)
print("%d failed" % len(failures) if failures else "every PLY file agrees with the probe and assimp")
sys.exit(1 if failures else 0)
