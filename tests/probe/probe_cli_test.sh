#!/usr/bin/env bash
# The probe's command line: usage, exit codes and the lines it prints for files
# it cannot open or cannot recognise. Usage: probe_cli_test.sh PROBE-COMMAND...
set -uo pipefail

source "$(dirname "$0")/probe_checks.sh"

out=$(run --help); status=$?
check "--help exits 0" 0 "$status"
check "--help explains the output" yes "$(grep -q '^Usage: varnok-probe' <<<"$out" && grep -q 'result loaded' <<<"$out" && echo yes)"

out=$(run); status=$?
check "no file is bad usage" 2 "$status"
out=$(run --frobnicate x); status=$?
check "unknown option is bad usage" 2 "$status"
out=$(run --pam); status=$?
check "--pam without a folder is bad usage" 2 "$status"

: >"$work/empty.bin"
printf 'not a picture, not a model\n' >"$work/text.txt"
out=$(run "$work/empty.bin" "$work/text.txt"); status=$?
check "unrecognised files fail" 1 "$status"
check "unrecognised files print kind none" \
  "file $work/empty.bin|kind none|result failed|file $work/text.txt|kind none|result failed" \
  "$(joined <<<"$out")"

out=$(run "$work/missing.bin"); status=$?
check "a missing file fails" 1 "$status"
check "a missing file prints its system text" 3 "$(wc -l <<<"$out" | tr -d ' ')"
check "a missing file: first line" "file $work/missing.bin" "$(sed -n 1p <<<"$out")"
check "a missing file: diagnostic line" yes "$(sed -n 2p <<<"$out" | grep -Eq '^diagnostic .+' && echo yes)"
check "a missing file: result line" "result failed" "$(sed -n 3p <<<"$out")"

out=$(run --quiet "$work/empty.bin" "$work/missing.bin"); status=$?
check "--quiet prints only results" "result failed|result failed" "$(joined <<<"$out")"

finish
