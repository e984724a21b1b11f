#!/usr/bin/env bash
# Configures and builds one or both trees: build/native (Linux: the portable
# core, unit tests, the probe; with sanitizers) and build/win64 (the Windows
# deliverables and the Windows test programs).
# Usage: build.sh [native|win64|all]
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
