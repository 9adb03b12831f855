// Whole-file reading and atomic replacing, failures raised through the errno table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "ports/failure.h"

namespace dosfs {

// Who owns an opened file and who else may write it, read from the open descriptor itself;
// and, when the name was a symbolic link, who owns the link.
struct FileOwnership {
  std::uint32_t uid = 0;
  bool writableByGroup = false;
  bool writableByOthers = false;
  bool throughLink = false;
  std::uint32_t linkUid = 0;
};

// The real user id of the process.
std::uint32_t CurrentUserId();

// Writes `text` to `out` and flushes it; a write that fails (a full disk, a closed descriptor)
// raises its code, naming `what`, never passes as done.
void WriteOut(std::FILE* out, std::string_view text, const std::string& what);

struct ReadRules {
  // Reading stops after this many bytes.
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // The code of a failure to open the file, from its errno; null: the errno table's (a missing
  // file 53, a missing folder 76).
  ports::FailureCode (*openCode)(int err) = nullptr;
};

// The contents of the regular file at `host_path` (a bare name means the working directory,
// which is the DOS current folder), up to `rules.limit` bytes. Fills `ownership` when given.
// FIFOs and devices are not files: opening one neither hangs nor reads, it is 75.
std::string ReadWholeFile(const std::string& host_path, FileOwnership* ownership = nullptr,
                          const ReadRules& rules = {});

struct ReplaceRules {
  // The mode bits the new file may have: the old file's, or 0666 less the umask for a new one.
  std::uint32_t permittedMode = 0777;
  // The code of a failure to create the temporary file from its errno, knowing whether a file
  // was being replaced; null: the errno table's.
  ports::FailureCode (*creationCode)(int err, bool replacing) = nullptr;
};

// Replaces `host_path` with `contents` through a pending file in the same folder, written,
// flushed to disk and put in place, so a failure leaves the old file byte for byte. A folder,
// a device, a read-only file or one the user may not write is refused with 75 before anything
// is written.
void ReplaceFileAtomically(const std::string& host_path, std::string_view contents,
                           const ReplaceRules& rules = {});

}  // namespace dosfs
