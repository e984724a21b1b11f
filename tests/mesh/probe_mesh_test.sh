#!/usr/bin/env bash
# The probe's lines for STL files, plain and gzip-compressed: kind, nodes,
# meshes, bounding box and the producer diagnostics.
# Usage: probe_mesh_test.sh PROBE-COMMAND...
set -uo pipefail

source "$(dirname "$0")/../probe/probe_checks.sh"

# The lines after the file line, joined.
lines() { run "$@" | tail -n +2 | joined; }

facet() {  # x offset
  printf 'facet normal 0 0 1\n outer loop\n  vertex %s 0 0\n  vertex %s 2 0\n  vertex 0 0 -3\n endloop\nendfacet\n' "$1" "$1"
}
{ printf 'solid first\n'; facet 1; printf 'endsolid first\nsolid\n'; facet -4; facet 2; printf 'endsolid\n'; } >"$work/two.stl"
check "ASCII STL with two solids" \
  "diagnostic STL warning: unknown coordinate space; assuming Z up|diagnostic STL warning: unknown unit; assuming millimeters|kind mesh 4|node 0 1 0 - (Unnamed)|node 1 1 1 0 first|node 1 1 1 1 (Unnamed)|mesh 0 vertices 3 triangles 1 two-sided 0 texture - material -|mesh 1 vertices 6 triangles 2 two-sided 0 texture - material -|bbox -4 0 -3 2 2 0|result loaded" \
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
check "binary STL with a producer" \
  "diagnostic STL info: written by Materialise Magics|kind mesh 5|node 0 1 0 - (Unnamed)|node 1 1 1 0 (Unnamed)|mesh 0 vertices 3 triangles 1 two-sided 0 texture - material 0|bbox 0 0 0 1 2 3|result loaded" \
  "$(lines "$work/binary.stl")"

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
