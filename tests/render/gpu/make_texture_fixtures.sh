#!/usr/bin/env bash
# Texture files for the GDI+ loader and scene tests, written by ImageMagick
# (and one by netpbm).
# Exact pixels go in as raw RGBA bytes; the JPEG's reference is ImageMagick's
# own decoding of it (raw RGBA, rows top-down).
# Usage: make_texture_fixtures.sh OUTPUT-FOLDER
set -euo pipefail
out=$1
convert=/usr/bin/convert
mkdir -p "$out"
cd "$out"

# 4 x 3, straight alpha, rows top-down:
#   row 0: white a128, (200,100,50) a254, (10,20,30) a0, red opaque
#   row 1: four opaque greens of rising brightness
#   row 2: (255,128,1) a1, (90,180,255) a200, blue opaque, (255,255,255) a255
printf '\377\377\377\200\310\144\062\376\012\024\036\000\377\000\000\377' > alpha.rgba
printf '\000\100\000\377\000\200\000\377\000\300\000\377\000\377\000\377' >> alpha.rgba
printf '\377\200\001\001\132\264\377\310\000\000\377\377\377\377\377\377' >> alpha.rgba
$convert -size 4x3 -depth 8 rgba:alpha.rgba PNG32:alpha.png

# 2 x 3, opaque (no alpha channel in the file): red, green, blue rows.
printf '\377\000\000\377\377\000\000\377\000\377\000\377\000\377\000\377\000\000\377\377\000\000\377\377' > opaque.rgba
$convert -size 2x3 -depth 8 rgba:opaque.rgba -alpha off PNG24:opaque.png

# One pixel of alpha 254 among opaque ones.
printf '\100\100\100\377\100\100\100\376' > almost.rgba
$convert -size 2x1 -depth 8 rgba:almost.rgba PNG32:almost.png

# 8 x 5 colour gradient as a JPEG without chroma subsampling, and how
# ImageMagick decodes it.
$convert -size 8x5 gradient:'#ff2000-#0040ff' -quality 95 -sampling-factor 1x1 photo.jpg
$convert photo.jpg -depth 8 rgba:photo.rgba

# Wider than the loader accepts (ImageMagick's policy refuses the size, so
# netpbm writes this one).
pgmmake 0.5 65536 1 | pnmtopng > wide.png

# Texel-sized checks for the scene tests: 2 x 1, transparent left texel
# (alpha 0) and an opaque right one, as PNG (GDI+) and as a 32-bit bitmap
# with an alpha mask (read by our own decoders).
printf '\000\000\000\000\377\377\377\377' > cutout.rgba
$convert -size 2x1 -depth 8 rgba:cutout.rgba PNG32:cutout.png
$convert -size 2x1 -depth 8 rgba:cutout.rgba -define bmp:format=bmp4 BMP:cutout.bmp

# 16 x 1: eight transparent texels (exactly 0), then eight opaque white ones.
{ for i in 1 2 3 4 5 6 7 8; do printf '\000\000\000\000'; done
  for i in 1 2 3 4 5 6 7 8; do printf '\377\377\377\377'; done; } > edge.rgba
$convert -size 16x1 -depth 8 rgba:edge.rgba -define bmp:format=bmp4 BMP:edge.bmp

# A flat colour as a 24-bit bitmap (our decoders) and a PNG (GDI+).
printf '\200\100\300\377\200\100\300\377\200\100\300\377\200\100\300\377' > flat.rgba
$convert -size 2x2 -depth 8 rgba:flat.rgba -alpha off BMP3:flat.bmp
$convert -size 2x2 -depth 8 rgba:flat.rgba -alpha off PNG24:flat.png

# Not a picture at all.
printf 'this is no picture of any kind\n' > nothing.png

rm -f alpha.rgba opaque.rgba almost.rgba cutout.rgba flat.rgba edge.rgba
