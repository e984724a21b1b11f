#!/usr/bin/env bash
# The probe's command line: usage, exit codes and the lines it prints for files
# it cannot open or cannot recognise. Usage: probe_cli_test.sh PROBE-COMMAND...
set -uo pipefail

source "$(dirname "$0")/probe_checks.sh"

out=$(run --help); status=$?
check "--help exits 0" 0 "$status"
check "--help explains the output" yes "$(grep -q '^Usage: varnok-probe' <<<"$out" && grep -q 'result loaded' <<<"$out" && echo yes)"

out=$(run); status=$?
check "no file is bad usage" 2 "$status"
out=$(run --frobnicate x); status=$?
check "unknown option is bad usage" 2 "$status"
out=$(run --pam); status=$?
check "--pam without a folder is bad usage" 2 "$status"
out=$(run --png); status=$?
check "--png without a folder (or, for Windows, at all) is bad usage" 2 "$status"
out=$(run --ply); status=$?
check "--ply without a folder is bad usage" 2 "$status"

: >"$work/empty.bin"
printf 'not a picture, not a model\n' >"$work/text.txt"
out=$(run "$work/empty.bin" "$work/text.txt"); status=$?
check "unrecognised files fail" 1 "$status"
check "unrecognised files print kind none" \
  "file $work/empty.bin|kind none|result failed|file $work/text.txt|kind none|result failed" \
  "$(joined <<<"$out")"

out=$(run "$work/missing.bin"); status=$?
check "a missing file fails" 1 "$status"
check "a missing file prints its system text" 3 "$(wc -l <<<"$out" | tr -d ' ')"
check "a missing file: first line" "file $work/missing.bin" "$(sed -n 1p <<<"$out")"
check "a missing file: diagnostic line" yes "$(sed -n 2p <<<"$out" | grep -Eq '^diagnostic .+' && echo yes)"
check "a missing file: result line" "result failed" "$(sed -n 3p <<<"$out")"

out=$(run --quiet "$work/empty.bin" "$work/missing.bin"); status=$?
check "--quiet prints only results" "result failed|result failed" "$(joined <<<"$out")"

# --pam: the demo picture (24-bit, decoded a strip at a time) as a PAM file,
# and a folder that is not there.
demo="$(cd "$(dirname "$0")/../.." && pwd)/demo/varnok-demo.bmp"
mkdir "$work/pams"
out=$(run --quiet --pam "$work/pams" "$demo"); status=$?
check "--pam writes the picture" "0|result loaded" "$status|$out"
pam="$work/pams/varnok-demo.bmp.0.pam"
header=$'P7\nWIDTH 96\nHEIGHT 64\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n'
check "--pam header" "$header" "$(head -c ${#header} "$pam")"$'\n'
check "--pam size" $((${#header} + 96 * 64 * 3)) "$(wc -c <"$pam" | tr -d ' ')"
# A 32-bit picture whose only translucent pixel is in its bottom row, the last
# strip: the strips above it go out as RGB first, then the file begins again
# with alpha. The PAM must hold every pixel, top row first, as R G B A.
python3 - "$work/alpha.bmp" "$work/alpha.expected" <<'PY'
import struct, sys
width, height = 32768, 3
rows = [[(x * 7 + y * 13) & 0xFFFFFF | 0xFF000000 for x in range(width)] for y in range(height)]  # bottom-up
rows[0][5] = (rows[0][5] & 0xFFFFFF) | 0x80000000
pixels = b"".join(struct.pack("<%dI" % width, *row) for row in rows)
header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + header + pixels)
body = b"".join(bytes((p >> 16 & 255, p >> 8 & 255, p & 255, p >> 24)) for row in reversed(rows) for p in row)
pam = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height)
open(sys.argv[2], "wb").write(pam + body)
PY
# Rewritten in place over an older, longer file there: nothing of it is left.
head -c 2000000 /dev/zero | tr '\0' 'Z' >"$work/pams/alpha.bmp.0.pam"
out=$(run --quiet --pam "$work/pams" "$work/alpha.bmp"); status=$?
check "--pam of a translucent picture" "0|result loaded" "$status|$out"
check "--pam keeps alpha found in the last strip" yes \
  "$(cmp -s "$work/pams/alpha.bmp.0.pam" "$work/alpha.expected" && echo yes)"
# A run-length picture taller than the probe's window of rows whose stream is
# cut in a token near the top: the report comes, the rows above are left
# transparent, and the file, begun as RGB, begins again with alpha; the
# report is printed once.
python3 - "$work/runs.bmp" "$work/runs.expected" <<'PY'
import struct, sys
width, height, given = 4096, 40, 30
stream = b"".join(bytes((128, y % 7)) * 32 + b"\0\0" for y in range(given)) + b"\x05"
palette = b"".join(struct.pack("<I", (0x00102030 * i + 0x050607) & 0xFFFFFF) for i in range(256))
header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(stream), 2835, 2835, 0, 0)
offset = 14 + 40 + len(palette)
file_header = b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset)
open(sys.argv[1], "wb").write(file_header + header + palette + stream)
def colour(i):
    c = (0x00102030 * i + 0x050607) & 0xFFFFFF
    return bytes((c >> 16 & 255, c >> 8 & 255, c & 255, 255))
rows = [colour(y % 7) * width for y in range(given)] + [bytes(4 * width)] * (height - given)  # bottom-up
pam = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height)
open(sys.argv[2], "wb").write(pam + b"".join(reversed(rows)))
PY
# Its rows placed over an older, longer file there.
head -c 2000000 /dev/zero | tr '\0' 'Z' >"$work/pams/runs.bmp.0.pam"
out=$(run --pam "$work/pams" "$work/runs.bmp"); status=$?
check "--pam of a cut run-length picture" "0|1" "$status|$(grep -c '^diagnostic' <<<"$out")"
check "--pam of a cut run-length picture holds its rows and the transparent rest" yes \
  "$(cmp -s "$work/pams/runs.bmp.0.pam" "$work/runs.expected" && echo yes)"
out=$(run --pam "$work/no-such-folder" "$work/runs.bmp"); status=$?
check "--pam into a missing folder still reports a run-length picture's findings" "1|1" \
  "$status|$(grep -c '^diagnostic' <<<"$out")"
out=$(run --pam "$work/no-such-folder" "$demo"); status=$?
check "--pam into a missing folder fails" 1 "$status"
check "--pam into a missing folder says so" yes "$(grep -q 'cannot write a PAM file' "$work/stderr" && echo yes)"

# --ply: a box's drawn scene (24 vertices of 28 bytes, 12 faces of 13), and a
# folder that is not there.
printf '#VRML V2.0 utf8\nShape { geometry Box { } }\n' >"$work/box.wrl"
mkdir "$work/plies"
out=$(run --quiet --ply "$work/plies" "$work/box.wrl"); status=$?
check "--ply writes the scene" "0|result loaded" "$status|$out"
ply="$work/plies/box.wrl.ply"
check "--ply header" "ply|format binary_little_endian 1.0" "$(head -n 2 "$ply" | joined)"
header_end=$(grep -abo 'end_header' "$ply" | head -n 1 | cut -d: -f1)
check "--ply size" $((header_end + 11 + 24 * 28 + 12 * 13)) "$(wc -c <"$ply" | tr -d ' ')"
out=$(run --ply "$work/no-such-folder" "$work/box.wrl"); status=$?
check "--ply into a missing folder fails" "1|result failed" "$status|$(tail -n 1 <<<"$out")"
check "--ply into a missing folder says so" yes "$(grep -q 'cannot write' "$work/stderr" && echo yes)"

finish
