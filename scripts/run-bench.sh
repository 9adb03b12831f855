#!/usr/bin/env bash
# Runs every benchmark program of a build; each prints its rows of figure, value and target.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
printf '%-60s %16s   %s\n' "figure" "value" "target"
for bench in "$build"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done
