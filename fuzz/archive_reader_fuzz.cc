// Fuzz target for the archive reading path: finding the first header, listing, copying
// members through and extracting them, from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "lzh/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lzh::PositionalSource source = [data, size](std::uint64_t offset, std::span<std::byte> buffer) {
    if (offset >= size) return std::size_t{0};
    std::size_t n = std::min(buffer.size(), size - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), data + offset, n);
    return n;
  };
  // Decoded output is bounded by what a member claims; stop a bomb early to keep runs fast.
  constexpr std::uint64_t kMaxOutput = 1 << 24;
  for (bool scan : {false, true}) {
    try {
      lzh::ArchiveReader reader(source);
      if (scan && !reader.findFirstHeader(0)) continue;
      for (int members = 0; members < 1000; ++members) {
        auto header = reader.next();
        if (!header) break;
        std::uint64_t copied = 0;
        reader.copyRawTo([&copied](std::span<const std::byte> b) { copied += b.size(); });
        if (header->originalSize <= kMaxOutput) reader.extractTo([](std::span<const std::byte>) {});
      }
    } catch (const lzh::Error&) {
    }
  }
  return 0;
}
