#!/usr/bin/env bash
# Exporting a folder of real pictures as PNG: `varnok-probe --png` against
# ImageMagick's `mogrify -format png` on the same files, where ImageMagick
# reads them (bitmaps, icons, IFF ILBM, PCX, TIM; no WAD or sprite).
# The pictures are the files under FOLDER that the probe loads, taken in
# turn until there are COUNT of them (linked, never copied, into a temporary
# folder); each command runs RUNS times, the median wall time is printed.
#
# Usage: png_export_benchmark.sh PROBE FOLDER [COUNT] [RUNS]
#   PROBE: a release build's varnok-probe (build/release/varnok-probe)
set -euo pipefail
probe=$(realpath "$1") folder=$2 count=${3:-500} runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/set" "$work/png" "$work/magick"

# The files the probe loads, in a stable order.
find "$folder" -type f | LC_ALL=C sort >"$work/candidates"
loads=()
while IFS= read -r file; do
  if "$probe" --quiet "$file" 2>/dev/null | grep -q 'result loaded'; then loads+=("$file"); fi
done <"$work/candidates"
[ ${#loads[@]} -gt 0 ] || { echo "no picture under $folder loads" >&2; exit 1; }
for ((i = 0; i < count; ++i)); do
  file=${loads[i % ${#loads[@]}]}
  ln -s "$(realpath "$file")" "$work/set/$(printf '%04d' "$i")-$(basename "$file")"
done
all=("$work"/set/*)
both=()
for file in "${all[@]}"; do
  # mogrify stops at the first file it cannot convert: only those it can.
  if timeout 10 convert "$file" png:- >/dev/null 2>&1; then both+=("$file"); fi
done
echo "pictures: ${#all[@]} ($((${#loads[@]})) distinct files that the probe loads), ${#both[@]} of them read by ImageMagick"

# Median wall seconds of RUNS runs of the command, outputs cleared before each.
median() {
  local times=()
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/png"/* "$work/magick"/*
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

probe_all=$(median "$probe" --quiet --png "$work/png" "${all[@]}")
bytes_all=$(du -sb "$work/png" | cut -f1)
probe_both=$(median "$probe" --quiet --png "$work/png" "${both[@]}")
bytes_both=$(du -sb "$work/png" | cut -f1)
magick_both=$(median mogrify -path "$work/magick" -format png "${both[@]}")
bytes_magick=$(du -sb "$work/magick" | cut -f1)

printf 'varnok-probe --png, all %d pictures:     %8.3f s  (%d bytes of PNG)\n' "${#all[@]}" "$probe_all" "$bytes_all"
printf 'varnok-probe --png, the %d both read:    %8.3f s  (%d bytes of PNG)\n' "${#both[@]}" "$probe_both" "$bytes_both"
printf 'mogrify -format png, the same %d:        %8.3f s  (%d bytes of PNG)\n' "${#both[@]}" "$magick_both" \
  "$bytes_magick"
printf 'ratio probe / mogrify:                      %8.2f\n' "$(echo "$probe_both / $magick_both" | bc -l)"
