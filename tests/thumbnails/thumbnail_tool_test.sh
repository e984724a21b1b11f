#!/usr/bin/env bash
# The command-line thumbnail tool: a raster file through the image server's
# stream and a model through the mesh server's file path, written as PAM (the
# bitmap's own premultiplied values) and as PNG (straight alpha), the PNG read
# back with Pillow; its failures and usage errors.
# Usage: thumbnail_tool_test.sh RUN.SH PREFIX TOOL.exe SERVER_FOLDER
set -euo pipefail
run=$1 prefix=$2 tool=$3 servers=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
import struct
# A 2 x 2 bottom-up 32-bit bitmap: bottom row half-transparent red and opaque
# blue, top row transparent green and opaque white.
pixels = [0x80FF0000, 0xFF0000FF, 0x0000FF00, 0xFFFFFFFF]
dib = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 32, 0, 16, 2835, 2835, 0, 0)
body = dib + b''.join(struct.pack('<I', p) for p in pixels)
open('picture.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 54) + body)
# A unit cube as binary STL.
c = [(0,0,0),(1,0,0),(1,1,0),(0,1,0),(0,0,1),(1,0,1),(1,1,1),(0,1,1)]
f = [(0,2,1),(0,3,2),(4,5,6),(4,6,7),(0,1,5),(0,5,4),(3,6,2),(3,7,6),(0,4,7),(0,7,3),(1,2,6),(1,6,5)]
stl = b' ' * 80 + struct.pack('<I', len(f))
for t in f:
    stl += struct.pack('<3f', 0, 0, 0) + b''.join(struct.pack('<3f', *c[i]) for i in t) + b'\0\0'
open('cube.stl', 'wb').write(stl)
open('icon.ico', 'wb').write(struct.pack('<HHH', 0, 1, 1) + b'\x01\x01\0\0' + struct.pack('<HHII', 1, 32, 48, 22)
                             + struct.pack('<IiiHHIIiiII', 40, 1, 2, 1, 32, 0, 0, 0, 0, 0, 0) + b'\0' * 8)
PY

tool() { "$run" "$prefix" "$tool" "$@" | tr -d '\r'; }
status=0
expect() {  # expect WANT GOT WHAT
  if [ "$1" != "$2" ]; then echo "FAIL $3: want '$1', got '$2'"; status=1; else echo "ok   $3"; fi
}

image_server="$servers/VarnokImageThumbnailer.dll"
mesh_server="$servers/VarnokMeshThumbnailer.dll"
expect "2x2 alpha 2" "$(tool "$image_server" picture.bmp 96 picture.pam)" "raster thumbnail to PAM"
expect "2x2 alpha 2" "$(tool --stream "$image_server" picture.bmp 96 picture.png)" "raster thumbnail to PNG"
cube=$(tool "$mesh_server" cube.stl 48 cube.pam)
expect "yes" "$(echo "$cube" | awk -F'[x ]' '$1 == $2 && $1 > 0 && $1 <= 96 && $4 == 2 {print "yes"}')" \
  "mesh thumbnail square and at most 96 ($cube)"
tool --file "$mesh_server" cube.stl 48 cube.png >/dev/null

set +e
icon=$(tool "$image_server" icon.ico 96 icon.pam); icon_status=$?
mesh_stream=$(tool --stream "$mesh_server" cube.stl 48 x.pam); mesh_stream_status=$?
"$run" "$prefix" "$tool" "$image_server" picture.bmp >/dev/null 2>&1; usage_status=$?
set -e
expect "Initialize failed: 0x80070057 2" "$icon $icon_status" "icon refused"
expect "Initialize failed: 0x80004002 2" "$mesh_stream $mesh_stream_status" "the mesh server takes no stream"
expect "64" "$usage_status" "usage error"

/usr/bin/python3 - <<'PY' || status=1
from PIL import Image

def read_pam(path):
    data = open(path, 'rb').read()
    header, _, body = data.partition(b'ENDHDR\n')
    fields = dict(line.split(b' ', 1) for line in header.split(b'\n')[1:] if b' ' in line)
    w, h = int(fields[b'WIDTH']), int(fields[b'HEIGHT'])
    assert fields[b'DEPTH'] == b'4' and fields[b'TUPLTYPE'] == b'RGB_ALPHA', fields
    return w, h, [tuple(body[i:i + 4]) for i in range(0, w * h * 4, 4)]

def straight(p):
    r, g, b, a = p
    if a in (0, 255):
        return p
    return tuple(min(255, (c * 255 + a // 2) // a) for c in (r, g, b)) + (a,)

ok = True
w, h, pam = read_pam('picture.pam')
# Top row first: transparent green premultiplied to nothing, opaque white;
# then half-transparent red premultiplied, opaque blue.
want = [(0, 0, 0, 0), (255, 255, 255, 255), (128, 0, 0, 128), (0, 0, 255, 255)]
if (w, h, pam) != (2, 2, want):
    print('FAIL raster PAM', w, h, pam); ok = False
for name in ('picture', 'cube'):
    w, h, pam = read_pam(name + '.pam')
    png = Image.open(name + '.png')
    if png.mode != 'RGBA' or png.size != (w, h):
        print('FAIL', name, 'PNG', png.mode, png.size); ok = False; continue
    got = list(png.getdata())
    if got != [straight(p) for p in pam]:
        print('FAIL', name, 'PNG pixels differ from the PAM with straight alpha'); ok = False
    elif (name == 'cube' and not any(p[3] == 0 for p in got)) or not any(p[3] == 255 for p in got):
        print('FAIL', name, 'has no transparent background or no opaque model'); ok = False
    else:
        print('ok   %s PNG read by Pillow matches the PAM' % name)
raise SystemExit(0 if ok else 1)
PY
exit $status
