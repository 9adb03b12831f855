// Whole-file reading and atomic replacing, failures raised through the errno table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dosfs {

// Who owns an opened file and its mode bits, read from the open descriptor itself.
struct FileOwnership {
  std::uint32_t uid = 0;
  std::uint32_t mode = 0;
};

// The whole contents of the regular file at `host_path` (a bare name means the working
// directory, which is the DOS current folder). Fills `ownership` when given.
std::string ReadWholeFile(const std::string& host_path, FileOwnership* ownership = nullptr);

// Replaces `host_path` with `contents`: a temporary file in the same folder, written, flushed
// to disk and renamed over the old one, so a failure leaves the old file whole.
void ReplaceFileAtomically(const std::string& host_path, std::string_view contents);

}  // namespace dosfs
