#!/usr/bin/env bash
# Removes what an install put in place, as listed in its manifest (cmake --install writes one
# path a line, without DESTDIR and without a final newline), then the folders that install made
# (listed beside the manifest by cmake/install_folders.cmake, DESTDIR included), each once it is
# empty. A folder that was there before the install (bin, share/man/man1 on most systems) stays.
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
done < "$manifest"
folders="$(dirname -- "$manifest")/$(basename -- "$manifest" | sed 's/^install_manifest/install_folders/')"
[ -f "$folders" ] || exit 0
# Deepest first: a folder's path is longer than that of the folder holding it.
while IFS= read -r folder; do
  if [ -d "$folder" ] && rmdir -- "$folder" 2>/dev/null; then
    echo "-- Removed: $folder/"
  fi
done < <(awk 'length($0) > 0 { print length($0) "\t" $0 }' "$folders" | sort -rn | cut -f2-)
rm -f -- "$folders"
