#!/usr/bin/env bash
# Thumbnails of TIM, WAD2/WAD3, sprite, DID sprite, raw "war " picture, PCX
# and IFF ILBM files in the Linux desktop's file manager: the MIME types the
# system lacks and a thumbnailer entry that runs `varnok-probe --thumbnail`,
# installed for the current user; --remove takes them away again.
#
# Usage: install-linux-thumbnailer.sh [--remove] [--program-dir DIR] [--probe FILE]
#   --program-dir DIR  where the program goes (default /usr/local/lib/varnok
#                      when it can be written, else ~/.local/lib/varnok; run
#                      `sudo install -d -o "$USER" /usr/local/lib/varnok` once
#                      to let a user install there)
#   --probe FILE       install this varnok-probe instead of building one
#                      (build/release, without sanitizers)
#
# GNOME's thumbnail factory runs thumbnailers in a sandbox that sees only
# /usr (and the one file), so for Nautilus the program must live below /usr;
# the MIME types and the entry are the user's own, in $XDG_DATA_HOME.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

remove=0 program_dir="" probe=""
while [ $# -gt 0 ]; do
  case "$1" in
    --remove) remove=1 ;;
    --program-dir) program_dir=${2:?--program-dir needs a folder}; shift ;;
    --probe) probe=${2:?--probe needs a file}; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-linux-thumbnailer: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

data=${XDG_DATA_HOME:-$HOME/.local/share}
entry="$data/thumbnailers/varnok.thumbnailer"
package="$data/mime/packages/varnok.xml"

refresh_mime() {
  mkdir -p "$data/mime/packages"
  update-mime-database "$data/mime"
}

if [ $remove = 1 ]; then
  if [ -f "$entry" ]; then
    # The program named by the entry, with the folder made for it.
    installed=$(sed -n 's/^TryExec=//p' "$entry")
    if [ -n "$installed" ] && [ "$(basename "$installed")" = varnok-probe ]; then
      rm -f "$installed"
      rmdir "$(dirname "$installed")" 2>/dev/null || true
    fi
    rm -f "$entry"
  fi
  rm -f "$package"
  refresh_mime
  echo "removed the Varnok thumbnailer and MIME types from $data"
  exit 0
fi

if [ -z "$probe" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/release" --target varnok-probe >/dev/null
  probe="$root/build/release/varnok-probe"
fi
if [ -z "$program_dir" ]; then
  program_dir=/usr/local/lib/varnok
  if ! mkdir -p "$program_dir" 2>/dev/null || [ ! -w "$program_dir" ]; then
    program_dir="$HOME/.local/lib/varnok"
    echo "install-linux-thumbnailer: /usr/local/lib cannot be written; the program goes to $program_dir," >&2
    echo "  where GNOME's sandboxed thumbnail factory cannot run it (run with sudo or --program-dir below /usr)" >&2
  fi
fi
case "$program_dir" in
  *[!A-Za-z0-9._/+-]*) echo "install-linux-thumbnailer: give a program folder without spaces or quotes" >&2; exit 2 ;;
esac
mkdir -p "$program_dir" "$data/thumbnailers"
install -m 755 "$probe" "$program_dir/varnok-probe"

types="image/x-playstation-tim;image/x-wad;image/x-idsp-sprite;image/x-did-sprite;image/x-raw-war"
types="$types;image/vnd.zbrush.pcx;image/x-pcx;image/x-ilbm;image/x-iff;"
cat >"$entry.new" <<EOF
[Thumbnailer Entry]
TryExec=$program_dir/varnok-probe
Exec=$program_dir/varnok-probe --thumbnail %s %i %o
MimeType=$types
EOF
mv "$entry.new" "$entry"
mkdir -p "$data/mime/packages"
install -m 644 "$root/packaging/linux/varnok-mime.xml" "$package"
refresh_mime
echo "installed the Varnok thumbnailer ($program_dir/varnok-probe) and MIME types in $data"
