#!/bin/sh
# Fails when an include reaches past the layers: a quoted include with "..", which steps around
# the include roots the build gives each library; or, in the logic under src/ (everything but
# the POSIX side, src/host, and the DOS file system, src/dosfs), a header with a .h name: the
# platform's headers (<unistd.h>, <termios.h>, <sys/stat.h>, <vterm.h>, ...) belong below it,
# and the C library is reached through its C++ names (<cstdio>, <cerrno>).
root=${1:?usage: check_layers.sh SOURCE_ROOT}
cd "$root" || exit 2
status=0
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' \
          src tools tests bench fuzz 2>/dev/null)
if [ -n "$found" ]; then
  printf 'includes that step out of their include root:\n%s\n' "$found"
  status=1
fi
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*\.h>' src \
          --include='*.cc' --include='*.h' | grep -vE '^src/(host|dosfs)/')
if [ -n "$found" ]; then
  printf 'platform headers in the logic (only src/host and src/dosfs may include them):\n%s\n' \
    "$found"
  status=1
fi
exit $status
