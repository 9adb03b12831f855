#!/usr/bin/env bash
# Runs every benchmark program of a build and prints one table: program, figure, value, target,
# and whether the target is met. The programs print rows in one of two forms, both read here:
#   "FIGURE (44 columns) VALUE [UNIT] [TARGET]"  under a "figure value target" header, and
#   "  FIGURE:   VALUE   (target TARGET)"        under a title line.
# A row with no target is a figure for reference. The status is 1 when a program fails.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
benches=("$build"/bench/*_bench)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bench (build first)" >&2
  exit 1
fi

status=0
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for bench in "${benches[@]}"; do
  name=$(basename "$bench")
  if ! output=$("$bench" 2>&1); then
    echo "$name FAILED:" >&2
    echo "$output" >&2
    status=1
    continue
  fi
  awk -v program="$name" '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    function emit(figure, value, target) {
      printf "%s\t%s\t%s\t%s\n", program, trim(figure), trim(value), trim(target)
    }
    /^figure[ \t]+value/ { columns = 1; next }
    /^  [^:]+:/ {
      split($0, halves, ":")
      figure = halves[1]
      rest = substr($0, length(halves[1]) + 2)
      target = ""
      if (match(rest, /\(target [^)]*\)/)) {
        target = substr(rest, RSTART + 8, RLENGTH - 9)
        rest = substr(rest, 1, RSTART - 1)
      }
      emit(figure, rest, target)
      next
    }
    columns && length($0) > 44 && substr($0, 1, 1) != " " {
      figure = substr($0, 1, 44)
      n = split(trim(substr($0, 45)), words, /[ \t]+/)
      value = words[1]
      first = 2
      if (n >= 2 && words[2] ~ /^(ms|s|KB|MB|GB|B|x|%)$/) { value = value " " words[2]; first = 3 }
      target = ""
      for (i = first; i <= n; ++i) target = target (target == "" ? "" : " ") words[i]
      emit(figure, value, target)
      next
    }
    # A title line: kept as a row of its own, without the path of the program it names.
    NF > 0 { line = $0; sub(/, \/.*$/, "", line); emit(line, "", "") }
  ' <<<"$output" >>"$rows"
done

# The met column compares the value'"'"'s number with the target'"'"'s: "<= 3x", "< 0.02", "0".
awk -F '\t' '
  function number(s) { if (match(s, /-?[0-9]+(\.[0-9]+)?/)) return substr(s, RSTART, RLENGTH) + 0; return "" }
  function met(value, target,    op, want, have) {
    if (target == "" || value == "") return ""
    op = "<="
    if (match(target, /^(<=|>=|<|>|=)/)) op = substr(target, 1, RLENGTH)
    want = number(target); have = number(value)
    if (want == "" || have == "") return ""
    if (op == "<=") return have <= want ? "yes" : "NO"
    if (op == "<") return have < want ? "yes" : "NO"
    if (op == ">=") return have >= want ? "yes" : "NO"
    if (op == ">") return have > want ? "yes" : "NO"
    return have == want ? "yes" : "NO"
  }
  BEGIN { printf "%-20s %-44s %14s %10s  %s\n", "program", "figure", "value", "target", "met" }
  { printf "%-20s %-44s %14s %10s  %s\n", $1, substr($2, 1, 44), $3, $4, met($3, $4) }
' "$rows"
exit $status
