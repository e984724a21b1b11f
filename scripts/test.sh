#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: natively and
# under Wine. Ends with the test runners' summaries; fails when any test fails.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1
scripts/build.sh all || exit 1

# One display and one Wine server for the whole Windows run.
source scripts/wine_display.sh

jobs=$(nproc)
ctest --test-dir build/native --output-on-failure -j "$jobs" | tee build/native-tests.log
native_status=${PIPESTATUS[0]}
ctest --test-dir build/win64 --output-on-failure -j "$jobs" | tee build/win64-tests.log
win64_status=${PIPESTATUS[0]}
# Fuzz targets only: their tests run each for a bounded time.
ctest --test-dir build/fuzz -R '^fuzz_' --output-on-failure -j "$jobs" | tee build/fuzz-tests.log
fuzz_status=${PIPESTATUS[0]}

echo
echo "== native (Linux) =="
sed -n '/tests passed/,$p' build/native-tests.log
echo "== win64 (Wine) =="
sed -n '/tests passed/,$p' build/win64-tests.log
echo "== fuzz (libFuzzer) =="
sed -n '/tests passed/,$p' build/fuzz-tests.log
[ "$native_status" -eq 0 ] && [ "$win64_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ]
