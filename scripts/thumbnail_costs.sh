#!/usr/bin/env bash
# What thumbnails cost under Wine, one varnok-thumbnail process per picture:
# wall time and the process's peak resident and peak anonymous (private)
# memory, sampled every 20 ms, beside the same figures for a 12-triangle
# cube, whose process is Wine's start and a device's alone.
#   - a file of each kind at 256;
#   - a 1,500,000-triangle binary STL (the largest drawn whole) at 256, 1024
#     and 2560;
#   - with --huge, a 20,000,000-triangle (1 GB) binary STL and a 2,000,000-
#     facet (300 MB) ASCII STL at 256, both reduced, and the fraction of
#     their silhouettes' pixels that differ from the picture of the same
#     shape drawn whole at 1,500,000 triangles.
# Generated files live in a folder under /tmp that is removed at the end.
# Not a test; run after scripts/build.sh win64.
# Usage: thumbnail_costs.sh [--huge]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/win64
huge=${1:-}
work=$(mktemp -d /tmp/varnok-costs.XXXXXX)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3

# measure SERVER FILE SIZE: "seconds peak-rss-MB peak-anon-MB result"
measure() {
  local out="$work/out.pam" log="$work/log"
  local start end rss=0 anon=0 r a pid
  start=$(date +%s%N)
  "$root/tests/wine/run.sh" "$build/wineprefix" "$build/varnok-thumbnail.exe" "$build/$1" "Z:$2" "$3" \
    "Z:$out" >"$log" 2>&1 &
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    for pid in $(pgrep -f "varnok-thumbnail.exe" || true); do
      r=$(awk '/^VmRSS/{print $2}' "/proc/$pid/status" 2>/dev/null || true)
      a=$(awk '/^RssAnon/{print $2}' "/proc/$pid/status" 2>/dev/null || true)
      if [ -n "$r" ] && [ "$r" -gt "$rss" ]; then rss=$r; fi
      if [ -n "$a" ] && [ "$a" -gt "$anon" ]; then anon=$a; fi
    done
    sleep 0.02
  done
  wait "$runner" || true
  end=$(date +%s%N)
  printf '%6.2f s %6d MB %6d MB  %s\n' "$(echo "($end - $start) / 1000000000" | bc -l)" $((rss / 1024)) \
    $((anon / 1024)) "$(tr -d '\r' <"$log" | grep -v '^X connection' | head -1)"
}

row() {  # row LABEL SERVER FILE SIZE
  printf '%-34s ' "$1"
  measure "$2" "$3" "$4"
}

mesh=VarnokMeshThumbnailer.dll image=VarnokImageThumbnailer.dll
model() { "$python" "$root/scripts/make_model.py" "$@" >/dev/null; }
model "$work/cube.stl" 12
model "$work/model.stl" 100000
model "$work/model-ascii.stl" 100000 ascii
model "$work/model1.wrl" 100000 vrml1
model "$work/model2.wrl" 100000 vrml2
gzip -k "$work/model2.wrl" && mv "$work/model2.wrl.gz" "$work/model2.wrz"
model "$work/largest.stl" 1500000

echo "                                     time  peak RSS  peak anon  bitmap"
row "cube (the process alone) 256" $mesh "$work/cube.stl" 256
row "binary STL 100k triangles 256" $mesh "$work/model.stl" 256
row "ASCII STL 100k triangles 256" $mesh "$work/model-ascii.stl" 256
row "VRML 1.0 100k triangles 256" $mesh "$work/model1.wrl" 256
row "VRML 2.0 100k triangles 256" $mesh "$work/model2.wrl" 256
row "VRML 2.0 gzip 100k triangles 256" $mesh "$work/model2.wrz" 256
for seed in rgb24.bin rle8.bin iff-ham6-byterun1.iff pcx-8bit-rle.pcx tim-8bit.tim wad3-mip-picture-font.wad \
  sprite-quake.spr did-two-frames.spr raw-war-320x200.raw; do
  row "$seed 256" $image "$root/fuzz/seeds/image/$seed" 256
done
for size in 256 1024 2560; do
  row "cube $size" $mesh "$work/cube.stl" $size
  row "binary STL 1.5M triangles $size" $mesh "$work/largest.stl" $size
done

if [ "$huge" = --huge ]; then
  row "binary STL 1.5M triangles 256" $mesh "$work/largest.stl" 256
  cp "$work/out.pam" "$work/whole.pam"
  model "$work/huge.stl" 20000000
  row "binary STL 20M triangles, 1 GB, 256" $mesh "$work/huge.stl" 256
  rm -f "$work/huge.stl"
  cp "$work/out.pam" "$work/huge.pam"
  model "$work/huge-ascii.stl" 2000000 ascii
  row "ASCII STL 2M facets, 300 MB, 256" $mesh "$work/huge-ascii.stl" 256
  rm -f "$work/huge-ascii.stl"
  cp "$work/out.pam" "$work/huge-ascii.pam"
  "$python" - "$work/whole.pam" "$work/huge.pam" "$work/huge-ascii.pam" <<'PY'
import sys
import numpy as np

def read(path):
    data = open(path, 'rb').read()
    end = data.index(b'ENDHDR\n') + 7
    fields = dict(line.split(' ', 1) for line in data[:end].decode().split('\n')[1:] if ' ' in line)
    return np.frombuffer(data[end:], np.uint8).reshape(int(fields['HEIGHT']), int(fields['WIDTH']), 4)

whole = read(sys.argv[1])
for name, path in (('binary', sys.argv[2]), ('ASCII', sys.argv[3])):
    reduced = read(path)
    if whole.shape != reduced.shape:
        print(name, 'picture differs in size:', whole.shape, reduced.shape)
        continue
    a, b = whole[:, :, 3] > 0, reduced[:, :, 3] > 0
    print('%s: silhouette pixels differing from the whole shape: %d of %d (%.3f%%); mean colour difference %.2f'
          % (name, (a ^ b).sum(), (a | b).sum(), 100 * (a ^ b).sum() / (a | b).sum(),
             np.abs(whole[:, :, :3].astype(int) - reduced[:, :, :3].astype(int)).mean()))
PY
fi
