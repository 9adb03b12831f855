#!/usr/bin/env bash
# Removes what an install put in place, as listed in its manifest (cmake --install writes one
# path a line, without DESTDIR and without a final newline), then the program's own folders if
# they are left empty. Other folders (bin, share/man/man1) are shared with other programs and stay.
set -euo pipefail
manifest=${1:?usage: uninstall.sh MANIFEST [DESTDIR]}
destdir=${2:-}
if [ ! -f "$manifest" ]; then
  echo "uninstall: no install manifest at $manifest (run make install first)" >&2
  exit 1
fi
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -e "$destdir$path" ] || [ -L "$destdir$path" ]; then
    rm -f -- "$destdir$path"
    echo "-- Removed: $destdir$path"
  fi
  folder=$(dirname -- "$destdir$path")
  while [ -d "$folder" ] && case "$folder" in */lib/corvandelix | */lib/corvandelix/* | */share/doc/corvandelix) true ;; *) false ;; esac; do
    rmdir -- "$folder" 2>/dev/null || break
    echo "-- Removed: $folder/"
    folder=$(dirname -- "$folder")
  done
done < "$manifest"
