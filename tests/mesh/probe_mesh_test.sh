#!/usr/bin/env bash
# The probe's lines for 3D files, plain and gzip-compressed: kind, nodes,
# meshes, the world-space bounding box and the producer diagnostics.
# Usage: probe_mesh_test.sh PROBE-COMMAND...
set -uo pipefail

source "$(dirname "$0")/../probe/probe_checks.sh"

# The lines after the file line, joined.
lines() { run "$@" | tail -n +2 | joined; }

facet() {  # x offset
  printf 'facet normal 0 0 1\n outer loop\n  vertex %s 0 0\n  vertex %s 2 0\n  vertex 0 0 -3\n endloop\nendfacet\n' "$1" "$1"
}
{ printf 'solid first\n'; facet 1; printf 'endsolid first\nsolid\n'; facet -4; facet 2; printf 'endsolid\n'; } >"$work/two.stl"
# File x -4..2, y 0..2, z -3..0 in millimetres with +Z up: the world box is
# (x, z, -y) in metres.
check "ASCII STL with two solids" \
  "diagnostic STL warning: unknown coordinate space; assuming Z up|diagnostic STL warning: unknown unit; assuming millimeters|kind mesh 4|node 0 1 0 - (Unnamed)|node 1 1 1 0 first|node 1 1 1 1 (Unnamed)|mesh 0 vertices 3 triangles 1 two-sided 0 texture - material -|mesh 1 vertices 6 triangles 2 two-sided 0 texture - material -|bbox -0.00400000019 -0.00300000003 -0.00200000009 0.00200000009 0 0|result loaded" \
  "$(lines "$work/two.stl")"

# A binary file: header with a colour entry, one block of one triangle.
{
  printf 'COLOR=\x10\x20\x30\x40,MATERIAL=part'; head -c 56 /dev/zero
  printf '\x01\x00\x00\x00'
  printf '\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00'  # normal 1 0 0
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'  # 0 0 0
  printf '\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00'  # 1 0 0
  printf '\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x40\x40'  # 0 2 3
  printf '\x1f\x00'
} >"$work/binary.stl"
# Magics writes millimetres, +Z up: file 0..1, 0..2, 0..3 becomes x 0..1, y 0..3, z -2..0 mm.
check "binary STL with a producer" \
  "diagnostic STL info: written by Materialise Magics|kind mesh 5|node 0 1 0 - (Unnamed)|node 1 1 1 0 (Unnamed)|mesh 0 vertices 3 triangles 1 two-sided 0 texture - material 0|bbox 0 0 -0.00200000009 0.00100000005 0.00300000003 0|result loaded" \
  "$(lines "$work/binary.stl")"

# Node transforms: a box of size 2 as it stands, moved and stretched, and
# turned a quarter about z after a move of 5 along y (a billboard at rest
# adds no turn).
cat >"$work/moved.wrl" <<'EOF'
#VRML V2.0 utf8
DEF b Shape { geometry Box { size 2 2 2 } }
Transform { translation 10 0 0 scale 1 3 1 children USE b }
Transform { rotation 0 0 1 1.5707963 children Billboard { children Transform { translation 0 5 0 children USE b } } }
EOF
check "VRML 2.0 instances through their transforms" \
  "kind mesh 3|node 0 1 0 - (Unnamed)|node 1 1 1 0 b|node 1 1 0 - (Unnamed)|node 2 1 1 0 b|node 1 1 0 - (Unnamed)|node 2 1 0 - (Unnamed)|node 3 1 0 - (Unnamed)|node 4 1 1 0 b|mesh 0 vertices 24 triangles 12 two-sided 0 texture - material 0|bbox -6 -3 -1 11 3 1|result loaded" \
  "$(lines "$work/moved.wrl")"

head -c 120 "$work/binary.stl" >"$work/cut.stl"
printf '\x01\x00' >>"$work/cut.stl"  # even size, count 1, too few bytes: not binary STL
check "a cut binary file is no 3D file" "kind none|result failed" "$(lines "$work/cut.stl")"

printf 'solid x\nfacet normal 1 2 3\nvertex 1 2 3\n' >"$work/bad.stl"
check "an ASCII error fails the load" \
  "diagnostic STL error: expected 'endfacet' keyword; aborting|kind mesh 4|result failed" "$(lines "$work/bad.stl")"

# Compressed files read as the files they hold; lines count in the inflated text.
gzip -9 -n -c "$work/two.stl" >"$work/two.stl.gz"
check "gzip-compressed ASCII STL" "$(lines "$work/two.stl")" "$(lines "$work/two.stl.gz")"
gzip -n -c "$work/binary.stl" >"$work/binary.stl.gz"
check "gzip-compressed binary STL" "$(lines "$work/binary.stl")" "$(lines "$work/binary.stl.gz")"
printf '#VRML V2.0 utf8\nShape { geometry Box {} }\nShape { geometry Sphere { radius "x" } }\n' | gzip -n >"$work/error.wrz"
check "a VRML 2.0 error in a .wrz file" \
  "diagnostic VRML 2 error (line 3): missing floating-point literal; aborting|kind mesh 3|result failed" \
  "$(lines "$work/error.wrz")"
head -c $(($(stat -c %s "$work/two.stl.gz") - 5)) "$work/two.stl.gz" >"$work/cut.stl.gz"
check "a cut compressed file" \
  "diagnostic gzip error: unexpected end of file in compressed data (file cut short); aborting|kind mesh 4|result failed" \
  "$(lines "$work/cut.stl.gz")"

finish
