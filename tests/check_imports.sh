#!/usr/bin/env bash
# Fails when a deliverable imports anything but Windows system DLLs: no C or
# C++ runtime, no compiler support DLLs.
set -euo pipefail

allowed='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|ole32|oleaut32|advapi32|gdiplus|d3d11|dxgi|uxtheme|dwmapi|ntdll|version|propsys|windowscodecs|shcore|imm32|winmm)\.dll$'
status=0
for file in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  if [ -z "$imports" ]; then
    echo "FAIL $file: no import table found"
    status=1
    continue
  fi
  for dll in $imports; do
    if [[ $dll =~ $allowed ]]; then
      echo "ok   $(basename "$file"): $dll"
    else
      echo "FAIL $(basename "$file"): imports $dll"
      status=1
    fi
  done
done
exit $status
