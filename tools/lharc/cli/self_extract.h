// The self-extracting archive's layout: the statically linked stub, a 16-byte block that says
// how the stub should extract, then the archive bytes unchanged (so tools that look for an LZH
// header inside a file still find it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lharc::cli {

inline constexpr char kSfxMagic[8] = {'C', 'V', 'L', 'Z', 'S', 'F', 'X', '1'};
inline constexpr std::uint64_t kSfxBlockSize = 16;
inline constexpr std::uint32_t kSfxKeepPaths = 1;
// The stub's file name in the archiver's folder.
inline constexpr const char* kStubName = "LHARCSFX.BIN";

struct SfxPayload {
  std::uint64_t archiveOffset = 0;
  std::uint32_t flags = 0;
};

// Where an ELF64 file's own bytes end (the furthest of its section header table and its
// segments), read from the open file; nullopt when it is not ELF64.
std::optional<std::uint64_t> ElfImageEnd(int fd);

// The payload after the ELF image of the open file, when the block is there.
std::optional<SfxPayload> FindSfxPayload(int fd);

// The host path of the running program's own file and its folder.
std::string OwnExecutable();
std::string FolderOfPath(const std::string& host_path);

}  // namespace lharc::cli
