#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, creating the prefix on
# first use. Usage: run.sh PREFIX PROGRAM [ARGUMENTS...]
# Programs that make windows need a display: without DISPLAY one is started.
set -euo pipefail

# Wine takes only an absolute prefix; the README's commands give it relative.
prefix=$(realpath -m -- "$1")
shift

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

with_display() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  fi
}

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.varnok-ready" ]; then
    rm -rf "$prefix"
    with_display sh -c 'wineboot -i >/dev/null 2>&1; wineserver -w'
    # Without a window manager every windowed process would linger ~2 s at exit.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.varnok-ready"
  fi
) 9>"$prefix.lock"

with_display wine "$@"
