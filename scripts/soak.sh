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

source scripts/wine_display.sh

VARNOK_SOAK_FILES=$files VARNOK_VIEWER_SOAK_FILES=$((files / 10)) \
  ctest --test-dir build/win64 -R '^(thumbnail_soak_tests|viewer_soak_ui_tests)$' -V --timeout 0 |
  grep -E 'soak|OK|FAILED|Failure|Expected|Which is'
exit "${PIPESTATUS[0]}"
