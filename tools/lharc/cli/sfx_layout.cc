// Finding the archive inside a self-extracting file. Free of exceptions and of the C++
// library's compiled parts: the small stub is built from this file too.
#include "sfx_layout.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lharc::cli {
namespace {

// Locates an archive appended to a 64-bit ELF program. ElfImageEnd works out where the program's
// image stops, and FindSfxPayload expects a marked block exactly there, with the archive right
// behind it. Both read through ReadAt, which repeats short and interrupted reads and fails at the
// end of the file, so a truncated file gives no result.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> ElfImageEnd(int fd) {
  Elf64_Ehdr header{};
  if (!ReadAt(fd, &header, sizeof header, 0)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return std::nullopt;
  }
  // The image ends at the furthest of the section table, the program table and the segments' file
  // data. A section table at 9000 with 10 entries of 64 bytes ends at 9640.
  std::uint64_t end =
      std::uint64_t{header.e_shoff} + std::uint64_t{header.e_shnum} * header.e_shentsize;
  end = std::max<std::uint64_t>(
      end, header.e_phoff + std::uint64_t{header.e_phnum} * header.e_phentsize);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!ReadAt(fd, &segment, sizeof segment,
                header.e_phoff + std::uint64_t{i} * header.e_phentsize)) {
      return std::nullopt;
    }
    end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

std::optional<SfxPayload> FindSfxPayload(int fd) {
  auto end = ElfImageEnd(fd);
  if (!end) return std::nullopt;
  unsigned char block[kSfxBlockSize] = {};
  if (!ReadAt(fd, block, sizeof block, *end)) return std::nullopt;
  if (std::memcmp(block, kSfxMagic, sizeof kSfxMagic) != 0) return std::nullopt;
  SfxPayload payload;
  payload.archiveOffset = *end + kSfxBlockSize;
  // Least significant byte first, whatever the host's byte order: bytes 1, 2, 0, 0 give 0x201.
  payload.flags = static_cast<std::uint32_t>(block[8]) | static_cast<std::uint32_t>(block[9]) << 8 |
                  static_cast<std::uint32_t>(block[10]) << 16 |
                  static_cast<std::uint32_t>(block[11]) << 24;
  return payload;
}

}  // namespace lharc::cli
