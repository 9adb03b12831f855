#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree's files in OUT (dpkg-buildpackage writes
# beside the source folder, so the copy keeps everything inside OUT), then checks it: the
# files it holds, unpacked into a scratch root, and lintian when it is installed.
#   scripts/build-deb.sh OUT
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:?usage: build-deb.sh OUT}")
version=$(dpkg-parsechangelog -S Version)
source="$out/corvandelix-$version"

rm -rf "$out"
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard | grep -zv '^debian/build/' |
  xargs -0 cp --parents -t "$source"
(cd "$source" && dpkg-buildpackage -us -uc -b -j"$(nproc)")
deb=$(ls "$out"/corvandelix_"${version}"_*.deb)

dpkg-deb -c "$deb"
root="$out/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/corvandelix usr/bin/lharc usr/lib/corvandelix/dos/COMMAND.COM \
  usr/lib/corvandelix/dos/LHARC usr/lib/corvandelix/dos/LHARCSFX.BIN \
  usr/share/man/man1/corvandelix.1.gz usr/share/man/man1/lharc.1.gz \
  usr/share/doc/corvandelix/copyright \
  usr/share/doc/corvandelix/THIRD-PARTY-NOTICES; do
  [ -e "$root/$file" ] || { echo "build-deb: $file is missing from the package" >&2; exit 1; }
done
for program in usr/bin/corvandelix usr/bin/lharc usr/lib/corvandelix/dos/COMMAND.COM; do
  "$root/$program" --version | grep -qF " $version" ||
    { echo "build-deb: $program does not say version $version" >&2; exit 1; }
done
dpkg-deb -f "$deb" Built-Using | grep -q '^lhasa ' ||
  { echo "build-deb: Built-Using does not name lhasa" >&2; exit 1; }

if command -v lintian >/dev/null; then
  lintian --fail-on error "$out"/*.changes
fi
echo "build-deb: $deb"
