#!/usr/bin/env bash
# Configures and builds the trees: build/native (Linux: the portable
# core, unit tests, the probe; with sanitizers) and build/win64 (the Windows
# deliverables and the Windows test programs) and build/fuzz (the portable
# core and its fuzz targets, built with clang and libFuzzer).
# Usage: build.sh [native|win64|fuzz|all]
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
if [ "$which" = native ] || [ "$which" = all ]; then
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_SANITIZE=ON >/dev/null
  cmake --build build/native
fi
if [ "$which" = win64 ] || [ "$which" = all ]; then
  cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/win64
fi
if [ "$which" = fuzz ] || [ "$which" = all ]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVARNOK_FUZZ=ON >/dev/null
  cmake --build build/fuzz
fi
