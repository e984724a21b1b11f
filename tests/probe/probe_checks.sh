# The checks that the probe's shell tests share; sourced with the probe
# command as the arguments. Usage in a test: check NAME WANT HAVE ..., then
# finish.

probe=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # name, expected, actual
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  want: $(printf '%q' "$2")"
    echo "  have: $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}

# The probe's output without carriage returns (Windows prints them), its
# standard error in $work/stderr; the probe's exit status.
run() { "${probe[@]}" "$@" 2>"$work/stderr" | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# Lines joined with '|', for one-line expectations.
joined() { tr '\n' '|' | sed 's/|$//'; }

finish() {
  if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  exit 0
}
