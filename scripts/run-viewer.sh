#!/usr/bin/env bash
# Builds Varnok Viewer and starts it under Wine on FILE, or on the demo file.
# Usage: run-viewer.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh win64 >/dev/null
file=$(realpath "${1:-demo/varnok-demo.bmp}")
# Wine shows the Unix file system as drive Z:.
exec tests/wine/run.sh "$PWD/build/win64/wineprefix" build/win64/VarnokViewer.exe "Z:${file//\//\\}"
