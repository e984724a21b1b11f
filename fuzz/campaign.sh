#!/usr/bin/env bash
# A long fuzzing campaign of one target: hours on many cores, keeping what it
# finds. The corpus grows in build/fuzz-campaign/TARGET/corpus (seeded from the
# target's seed folder and from the real files of the target's kind in any
# further folders given), crashes, leaks, time-outs and out-of-memory inputs
# land in build/fuzz-campaign/TARGET/findings, and the run ends with its
# figures (executions, CPU time, coverage, findings) and the functions of the
# project that no input of the corpus reaches (coverage.txt). Each finding
# wants a small should-fail fixture in the tests.
# Usage: campaign.sh TARGET [HOURS (default 1)] [JOBS (default: all cores)] [SEED_FOLDER...]
#   TARGET is a fuzz target name (fuzz_image, fuzz_image_thumbnail, fuzz_texture, fuzz_stl, fuzz_vrml1,
#   fuzz_vrml2, fuzz_text_argument, fuzz_format_diagnostic); build/fuzz must be built.
#   Each SEED_FOLDER (such as a folder of real-world files) is searched for files
#   that the probe recognises as the target's kind; they are linked, not copied,
#   from build/fuzz-campaign/TARGET/real-seeds and read where they lie.
set -euo pipefail

target=${1:?usage: campaign.sh TARGET [HOURS] [JOBS] [SEED_FOLDER...]}
hours=${2:-1}
jobs=${3:-$(nproc)}
shift $(($# < 3 ? $# : 3))
# The folders as given, from where the script was started.
extra=()
for folder in "$@"; do
  [ -d "$folder" ] || { echo "campaign.sh: $folder is not a folder" >&2; exit 2; }
  extra+=("$(cd "$folder" && pwd)")
done
cd "$(dirname "$0")/.."

fuzzer=build/fuzz/$target
[ -x "$fuzzer" ] || { echo "campaign.sh: $fuzzer is not built (scripts/build.sh fuzz)" >&2; exit 2; }

case $target in
  fuzz_image | fuzz_image_thumbnail | fuzz_texture) seeds=fuzz/seeds/image ;;
  fuzz_text_argument) seeds=fuzz/seeds/text ;;
  fuzz_format_diagnostic) seeds=fuzz/seeds/format ;;
  *) seeds=fuzz/seeds/${target#fuzz_} ;;
esac
# The probe's kind lines of the files each target reads.
case $target in
  fuzz_image) kinds='^kind image ' ;;
  fuzz_image_thumbnail) kinds='^kind image (bmp|iff|pcx|tim|wad|sprite|did-sprite|raw-war)$' ;;
  fuzz_texture) kinds='^kind image (bmp|tim)$' ;;
  fuzz_stl) kinds='^kind mesh [45]$' ;;
  fuzz_vrml1) kinds='^kind mesh 2$' ;;
  fuzz_vrml2) kinds='^kind mesh 3$' ;;
  *) kinds= ;;
esac
dictionary=()
if [ -f "$seeds.dict" ]; then dictionary=(-dict="$seeds.dict"); fi

work=build/fuzz-campaign/$target
mkdir -p "$work/corpus" "$work/findings"
seedFolders=("$seeds")
if [ ${#extra[@]} -gt 0 ]; then
  [ -n "$kinds" ] || { echo "campaign.sh: $target takes no real files" >&2; exit 2; }
  probe=build/fuzz/varnok-probe
  [ -x "$probe" ] || { echo "campaign.sh: $probe is not built (scripts/build.sh fuzz)" >&2; exit 2; }
  real=$work/real-seeds
  rm -rf "$real"
  mkdir -p "$real"
  # One probe run per file: a file that upsets the probe costs only itself.
  find "${extra[@]}" -type f -print0 | sort -z | while IFS= read -r -d '' file; do
    kind=$("$probe" "$file" 2>/dev/null | grep -E '^kind ' || true)
    if grep -Eq "$kinds" <<<"$kind"; then
      ln -s "$file" "$real/$(printf '%s' "$file" | sha1sum | cut -c1-16)-$(basename "$file")"
    fi
  done
  echo "campaign: $(ls "$real" | wc -l) real files of the target's kind from ${extra[*]}"
  seedFolders+=("$real")
fi

seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
log=$work/campaign-$(date -u +%Y%m%dT%H%M%SZ).log
echo "campaign: $target for $hours h on $jobs jobs; log $log"

# Fork mode keeps going after a finding; each child's output goes to the log.
TIMEFORMAT='cpu %U user %S system, %R real (seconds)'
{ time "$fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dictionary[@]}" -artifact_prefix="$work/findings/" "$work/corpus" "${seedFolders[@]}" >"$log" 2>&1 ; } \
  2>"$work/time.txt" || true

# What the whole corpus reaches: one pass over it, every function listed.
"$fuzzer" -runs=0 -timeout=10 -rss_limit_mb=2048 -print_coverage=1 "$work/corpus" "${seedFolders[@]}" \
  >"$work/coverage.txt" 2>&1 || true

echo "== $target =="
cat "$work/time.txt"
# The last progress line of fork mode: executions, coverage, corpus.
grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true
grep -E 'stat::number_of_executed_units' "$log" | tail -1 || true
echo "corpus: $(ls "$work/corpus" | wc -l) inputs"
echo "functions of the project never reached: $(grep -E '^UNCOVERED_FUNC' "$work/coverage.txt" |
  grep -Ev '/(fuzz|tests)/|/usr/' | wc -l) (listed in $work/coverage.txt)"
findings=$(ls "$work/findings" | wc -l)
echo "findings: $findings"
ls -l "$work/findings" | tail -n +2
if [ "$findings" -gt 0 ]; then
  echo "reproduce: $fuzzer $work/findings/<file>"
fi
