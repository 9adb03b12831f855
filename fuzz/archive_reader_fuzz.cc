// Fuzz target: any bytes as an archive. Walking, extracting and copying the members either
// works or throws lzh::Error; members stay inside the data, and nothing crashes or hangs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lzh/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lzh::PositionalSource source =
      lzh::SourceOfBytes(std::as_bytes(std::span<const std::uint8_t>(data, size)));
  // Decoded output is bounded by what a member claims; stop a bomb early to keep runs fast.
  constexpr std::uint64_t kMaxOutput = 1 << 24;
  // Some inputs start with a stub, as a self-extracting archive does.
  for (const bool behindStub : {false, true}) {
    try {
      lzh::ArchiveReader reader(source);
      if (behindStub && !reader.findFirstHeader(0)) continue;
      std::uint64_t last_end = 0;
      for (int member = 0; member < 64; ++member) {
        const auto header = reader.next();
        if (!header) break;
        if (header->endOffset > size || header->dataOffset > header->endOffset) std::abort();
        if (header->endOffset < last_end) std::abort();  // the walk only moves forward
        last_end = header->endOffset;
        std::uint64_t written = 0;
        // A wrong CRC or length is a result, not a failure.
        if (header->originalSize <= kMaxOutput) {
          (void)reader.extractTo(
              [&](std::span<const std::byte> bytes) {
                written += bytes.size();
                if (written > header->originalSize) std::abort();
              },
              {});
        }
        std::uint64_t copied = 0;
        reader.copyRawTo([&](std::span<const std::byte> bytes) { copied += bytes.size(); });
        if (copied != header->endOffset - header->headerOffset) std::abort();
      }
    } catch (const lzh::Error&) {
    }
  }
  return 0;
}
