// The self-extracting archive's layout: the statically linked stub, a 16-byte block that says
// how the stub should extract, then the archive bytes unchanged (so tools that look for an LZH
// header inside a file still find it). Without the C++ library's strings: the small stub reads
// it too.
#pragma once

#include <cstdint>
#include <optional>

namespace lharc::cli {

inline constexpr char kSfxMagic[8] = {'C', 'V', 'L', 'Z', 'S', 'F', 'X', '1'};
inline constexpr std::uint64_t kSfxBlockSize = 16;
inline constexpr std::uint32_t kSfxKeepPaths = 1;
struct SfxPayload {
  std::uint64_t archiveOffset = 0;
  std::uint32_t flags = 0;
};

// Where an ELF64 file's own bytes end (the furthest of its section header table and its
// segments), read from the open file; nullopt when it is not ELF64.
std::optional<std::uint64_t> ElfImageEnd(int fd);

// The payload after the ELF image of the open file, when the block is there.
std::optional<SfxPayload> FindSfxPayload(int fd);

}  // namespace lharc::cli
