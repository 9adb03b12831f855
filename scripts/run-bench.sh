#!/usr/bin/env bash
# Runs every benchmark program the build registered (BUILD/bench/programs.txt) and prints one
# table: program, figure, value, target, and whether the target is met; each program's wall time
# and the whole run's (which should stay under ten minutes) are rows too. The programs print
# rows in one of two forms, both read here:
#   "FIGURE  VALUE  [TARGET]" (fields two blanks apart) under a header naming the columns,
#      "figure value target", or "measure A B ... target" for several values a row;
#   "  FIGURE:   VALUE   (target TARGET)" under a title line.
# A row with no target is a figure for reference. The status is 1 when a program fails.
set -euo pipefail
build=${1:-build}
registered=$build/bench/programs.txt
benches=()
[ -f "$registered" ] && mapfile -t benches < "$registered"
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmark programs registered in $registered (configure and build first)" >&2
  exit 1
fi

status=0
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
began=$SECONDS
for bench in "${benches[@]}"; do
  name=$(basename "$bench")
  started=$SECONDS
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
    # A header names the columns: "figure value target", "measure runner script ratio target".
    /^(figure|measure)[ \t]/ {
      ncolumns = split(trim($0), columns, /[ \t]+/)
      next
    }
    /^  [^:]+:/ && ncolumns == 0 {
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
    # Under a header: fields are apart by two blanks or more. With one value column the row
    # is figure, value, target; with several, one row per value, the target on the last.
    ncolumns > 0 && /[0-9]/ && match($0, /[^ ]  +[^ ]/) {
      n = split(trim($0), fields, /  +/)
      hasTarget = columns[ncolumns] == "target"
      values = ncolumns - 1 - hasTarget
      if (values <= 1) {
        emit(fields[1], fields[2], n >= 3 ? fields[3] : "")
      } else {
        for (i = 2; i <= n && i <= values + 1; ++i) {
          target = (i == values + 1 && hasTarget && n >= values + 2) ? fields[values + 2] : ""
          emit(fields[1] " [" columns[i] "]", fields[i], target)
        }
      }
      next
    }
    # A title or a remark: kept as a row of its own, without the path of a program it names.
    NF > 0 { line = $0; sub(/, \/.*$/, "", line); emit(line, "", "") }
  ' <<<"$output" >>"$rows"
  printf '%s\twall time of the program (s)\t%d\t\n' "$name" $((SECONDS - started)) >>"$rows"
done
printf 'run-bench.sh\twall time of every program (s)\t%d\t< 600\n' $((SECONDS - began)) >>"$rows"

# The met column compares the value'"'"'s number with the target'"'"'s: "<= 3x", "< 0.02", "0"; a
# value with no number against a target with one ("nan", from a command that failed) misses it.
# The columns are as wide as their widest entry, a title'"'"'s (a row without a value) left out (the
# file is read twice: widths, then rows).
awk -F '\t' '
  function number(s) { if (match(s, /-?[0-9]+(\.[0-9]+)?/)) return substr(s, RSTART, RLENGTH) + 0; return "" }
  function met(value, target,    op, want, have) {
    if (target == "" || value == "") return ""
    op = "<="
    if (match(target, /^(<=|>=|<|>|=)/)) op = substr(target, 1, RLENGTH)
    want = number(target); have = number(value)
    if (want == "") return ""
    if (have == "") return "NO"
    if (op == "<=") return have <= want ? "yes" : "NO"
    if (op == "<") return have < want ? "yes" : "NO"
    if (op == ">=") return have >= want ? "yes" : "NO"
    if (op == ">") return have > want ? "yes" : "NO"
    return have == want ? "yes" : "NO"
  }
  function widen(i, s) { if (length(s) > width[i]) width[i] = length(s) }
  NR == FNR { for (i = 1; i <= 4; ++i) if (i != 2 || $3 != "") widen(i, $i); next }
  FNR == 1 {
    split("program figure value target", names, " ")
    for (i = 1; i <= 4; ++i) widen(i, names[i])
    line = "%-" width[1] "s  %-" width[2] "s  %" width[3] "s  %" width[4] "s  %s\n"
    printf line, "program", "figure", "value", "target", "met"
  }
  { printf line, $1, $2, $3, $4, met($3, $4) }
' "$rows" "$rows"
exit $status
