#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from a seed folder; new inputs go to a
# scratch folder so the seeds in the tree stay as they are. Any crash fails.
# Usage: run.sh FUZZER SECONDS SCRATCH SEEDS
set -euo pipefail
fuzzer=$1 seconds=$2 scratch=$3 seeds=$4
mkdir -p "$scratch"
# A keyword dictionary next to the seed folder (seeds/NAME.dict) is used when present.
dictionary=()
if [ -f "$seeds.dict" ]; then dictionary=(-dict="$seeds.dict"); fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "${dictionary[@]}" -artifact_prefix="$scratch/" "$scratch" "$seeds"
