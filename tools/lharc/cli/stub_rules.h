// What the archiver and the small self-extracting stub check and say alike beyond extracting a
// member: where an archive starts, and the self-extractor's usage. Header-only and string-free.
#pragma once

#include <cstddef>

namespace lharc::cli {

// The bytes IsArchiveStart looks at: a header's size and checksum, then its method field.
inline constexpr std::size_t kArchiveStartSize = 7;

// Whether the first `got` bytes of `head` start an LZH archive: the empty archive (one zero
// byte), or a member header whose method field reads "-lh?-", "-lz?-" or "-pm?-" (the rest of
// the header is checked as it is read).
constexpr bool IsArchiveStart(const unsigned char (&head)[kArchiveStartSize], std::size_t got) {
  if (got == 1 && head[0] == 0) return true;
  const bool lz = head[3] == 'l' && (head[4] == 'h' || head[4] == 'z');
  const bool pm = head[3] == 'p' && head[4] == 'm';
  return got == kArchiveStartSize && head[0] != 0 && head[2] == '-' && (lz || pm) && head[6] == '-';
}

// After "'NAME' : " for a file that is none.
inline constexpr const char* kNotAnArchive = "not an LZH archive";

// The self-extractor's --help, for printf with the name it was run as.
inline constexpr const char* kSelfExtractorUsage =
    "Usage: %s [-l | -t] [/m] [/c] [folder]\n"
    "Without -l or -t the files are extracted into the folder given (made when\n"
    "missing), else into the current folder.\n"
    "  -l  list   -t  test   /m  no questions   /c  do not compare ages\n";

}  // namespace lharc::cli
