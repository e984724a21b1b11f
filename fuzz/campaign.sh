#!/usr/bin/env bash
# A long fuzzing campaign of one target: hours on many cores, keeping what it
# finds. The corpus grows in build/fuzz-campaign/TARGET/corpus (seeded from the
# target's seed folder), crashes, leaks, time-outs and out-of-memory inputs
# land in build/fuzz-campaign/TARGET/findings, and the run ends with its
# figures (executions, CPU time, findings). Each finding wants a small
# should-fail fixture in the tests.
# Usage: campaign.sh TARGET [HOURS (default 1)] [JOBS (default: all cores)]
#   TARGET is a fuzz target name (fuzz_image, fuzz_image_thumbnail, fuzz_texture, fuzz_stl, fuzz_vrml1,
#   fuzz_vrml2, fuzz_text_argument, fuzz_format_diagnostic); build/fuzz must be built.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: campaign.sh TARGET [HOURS] [JOBS]}
hours=${2:-1}
jobs=${3:-$(nproc)}
fuzzer=build/fuzz/$target
[ -x "$fuzzer" ] || { echo "campaign.sh: $fuzzer is not built (scripts/build.sh fuzz)" >&2; exit 2; }

case $target in
  fuzz_image | fuzz_image_thumbnail | fuzz_texture) seeds=fuzz/seeds/image ;;
  fuzz_text_argument) seeds=fuzz/seeds/text ;;
  fuzz_format_diagnostic) seeds=fuzz/seeds/format ;;
  *) seeds=fuzz/seeds/${target#fuzz_} ;;
esac
dictionary=()
if [ -f "$seeds.dict" ]; then dictionary=(-dict="$seeds.dict"); fi

work=build/fuzz-campaign/$target
mkdir -p "$work/corpus" "$work/findings"
seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
log=$work/campaign-$(date -u +%Y%m%dT%H%M%SZ).log
echo "campaign: $target for $hours h on $jobs jobs; log $log"

# Fork mode keeps going after a finding; each child's output goes to the log.
TIMEFORMAT='cpu %U user %S system, %R real (seconds)'
{ time "$fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dictionary[@]}" -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >"$log" 2>&1 ; } 2>"$work/time.txt" || true

echo "== $target =="
cat "$work/time.txt"
# The last progress line of fork mode: executions, coverage, corpus.
grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true
grep -E 'stat::number_of_executed_units' "$log" | tail -1 || true
echo "corpus: $(ls "$work/corpus" | wc -l) inputs"
findings=$(ls "$work/findings" | wc -l)
echo "findings: $findings"
ls -l "$work/findings" | tail -n +2
if [ "$findings" -gt 0 ]; then
  echo "reproduce: $fuzzer $work/findings/<file>"
fi
