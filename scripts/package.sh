#!/usr/bin/env bash
# Builds the Windows deliverables and packs them with the plain-text guide
# (packaging/README.txt, CRLF line ends for Windows) into one zip.
# Usage: package.sh [OUTPUT.zip]   (default: build/package/varnok-windows-x64-VERSION.zip)
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(git describe --always --dirty 2>/dev/null || echo unknown)
output=${1:-build/package/varnok-windows-x64-$version.zip}

scripts/build.sh win64
deliverables=(build/win64/VarnokViewer.exe build/win64/VarnokImageThumbnailer.dll build/win64/VarnokMeshThumbnailer.dll)
for file in "${deliverables[@]}"; do
  [ -f "$file" ] || { echo "package: $file was not built" >&2; exit 1; }
done
tests/check_imports.sh "${deliverables[@]}" >/dev/null

mkdir -p "$(dirname "$output")"
/usr/bin/python3 - "$output" "${deliverables[@]}" <<'PY'
import os, sys, zipfile
output, files = sys.argv[1], sys.argv[2:]
guide = open('packaging/README.txt', encoding='ascii').read().replace('\n', '\r\n')
with zipfile.ZipFile(output + '.part', 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files:
        z.write(f, 'Varnok/' + os.path.basename(f))
    z.writestr('Varnok/README.txt', guide)
os.replace(output + '.part', output)
PY
echo "$output"
