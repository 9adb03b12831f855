#!/usr/bin/env bash
# Installs the Debian packages a task needs, when any is missing: give the groups, e.g.
#   scripts/setup-deps.sh run test
# run: building and running the programs; test: the test tools and the archiver peers, the
# format check; fuzz: clang and its fuzzer; deb: building the Debian package.
# As root (or with sudo) it runs apt-get; otherwise it prints the line to run (with sudo where
# there is one, else to run as root) and fails.
set -euo pipefail

declare -A groups=(
  [run]="g++ cmake make pkg-config libvterm-dev liblhasa-dev musl-tools"
  [test]="googletest libgtest-dev libgmock-dev tmux bsdutils groff-base lhasa p7zip-full jlha-utils libarchive-tools unar clang-format libdeflate-dev"
  [fuzz]="clang libclang-rt-14-dev"
  [deb]="debhelper dpkg-dev fakeroot lintian"
)

[ $# -gt 0 ] || set -- run
packages=()
for group in "$@"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "setup-deps: unknown group '$group' (run, test, fuzz, deb)" >&2
    exit 2
  fi
  read -r -a names <<<"${groups[$group]}"
  packages+=("${names[@]}")
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt=(apt-get)
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  apt=(sudo apt-get)
elif command -v sudo >/dev/null 2>&1; then
  # sudo is there but wants a password: the line to type.
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
else
  echo "Missing packages. Run as root (there is no sudo here):" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
