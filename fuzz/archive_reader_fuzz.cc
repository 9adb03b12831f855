// Fuzz target: any bytes as an archive. Walking, extracting and copying the members either
// works or throws lzh::Error; members stay inside the data, and nothing crashes or hangs; a
// salvaging walk passes over damage, forward only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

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
  // A salvaging walk, as a listing and as a test: it only moves forward, every stretch it passes
  // over lies between the members, inside the data, a damaged header it takes as it stands is
  // the next member's, and only a cut ends it early.
  for (const bool listing : {false, true}) {
    try {
      lzh::ArchiveReader reader(source);
      std::uint64_t walked = 0;  // what the walk has passed
      std::optional<std::uint64_t> taken;
      reader.salvage(
          [&](const lzh::ArchiveReader::Skipped& skipped) {
            if (skipped.begin < walked || skipped.end > size || taken) std::abort();
            if (skipped.taken()) {
              taken = skipped.begin;
            } else if (skipped.end <= skipped.begin) {
              std::abort();
            }
            walked = skipped.end;
          },
          listing);
      while (const auto header = reader.next()) {
        if (header->headerOffset < walked || header->dataOffset > header->endOffset) std::abort();
        if (std::exchange(taken, std::nullopt).value_or(header->headerOffset) !=
            header->headerOffset)
          std::abort();
        if (header->endOffset > size && !(listing && reader.truncation())) std::abort();
        walked = header->endOffset;
        if (header->originalSize > kMaxOutput || header->endOffset > size) continue;
        try {
          (void)reader.extractTo([](std::span<const std::byte>) {}, {});
        } catch (const lzh::Error&) {
          // Damaged data: that member's finding, and the walk goes on.
        }
      }
    } catch (const lzh::Error&) {
      if (listing) std::abort();  // a listing reports the cut instead
    }
  }
  return 0;
}
