#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a set number of seconds, each with its own corpus
# folder under fuzz-corpus/ (kept between runs, ignored by git).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
status=0
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built in $build/fuzz" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$corpus" > "$build/$name.log" 2>&1; then
    echo "$name FAILED; the end of its log:" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$build/$name.log" | tail -n 2 || true
  fi
done
exit $status
