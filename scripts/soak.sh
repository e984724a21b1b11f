#!/usr/bin/env bash
# A long soak under Wine: the thumbnail servers, both in one process, over a
# row of FILES thumbnails (default 100,000; CI runs 1,000), and the viewer over
# a row of FILES / 10 files; each with its memory at the start and the end.
# Builds the Windows tree first.
# Usage: soak.sh [FILES]
set -uo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
scripts/build.sh win64 || exit 1

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"
cleanup() {
  WINEPREFIX="$PWD/build/win64/wineprefix" wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" >/dev/null 2>&1 || true
}
trap cleanup EXIT

VARNOK_SOAK_FILES=$files VARNOK_VIEWER_SOAK_FILES=$((files / 10)) \
  ctest --test-dir build/win64 -R '^(thumbnail_soak_tests|viewer_soak_ui_tests)$' -V --timeout 0 |
  grep -E 'soak|OK|FAILED|Failure|Expected|Which is'
exit "${PIPESTATUS[0]}"
