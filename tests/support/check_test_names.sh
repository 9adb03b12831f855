#!/bin/sh
# Fails when a case of a parameterised test prints as the bytes of a struct, or with a backslash,
# which the test discovery reads as a line continuation (merging two tests into one).
status=0
for program in "$@"; do
  if ! listing=$("$program" --gtest_list_tests); then
    echo "$program: the tests could not be listed"
    status=1
    continue
  fi
  found=$(printf '%s\n' "$listing" | grep -E 'GetParam\(\) = .*(byte object|\\)')
  if [ -n "$found" ]; then
    printf '%s: cases without a readable name:\n%s\n' "$program" "$found"
    status=1
  fi
done
exit $status
