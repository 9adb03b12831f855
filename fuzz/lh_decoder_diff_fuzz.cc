// Differential fuzz target: the same packed bytes through our decoder and through liblhasa's.
// Input: one byte choosing -lh4- to -lh7-, -lk7- (compared where the linked liblhasa decodes
// it, 0.4 on), -lh2- or -lh3- (which no liblhasa decodes: ours is held to its limits), three
// bytes of original size (little-endian, at
// most 4 MiB), then the packed data. Whenever both decoders produce the whole original size,
// their bytes and CRCs must be the same. Our decoder may refuse what liblhasa reads (a match
// before the start, data that runs out, a code no symbol has): it is the stricter one. It never
// produces more than the original size, and it fails only with lzh::Error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lzh/archive.h"
#include "lzh/lh_decoder.h"

namespace {

struct Run {
  std::vector<std::byte> bytes;
  lzh::DecodeResult result;
  bool failed = false;
};

template <typename Decode>
Run Decoded(std::uint64_t limit, Decode decode) {
  Run run;
  try {
    run.result = decode([&](std::span<const std::byte> b) {
      run.bytes.insert(run.bytes.end(), b.begin(), b.end());
      if (run.bytes.size() > limit) std::abort();
    });
  } catch (const lzh::Error&) {
    run.failed = true;
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static const char* const kMethods[] = {"-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                         "-lk7-", "-lh2-", "-lh3-"};
  lzh::MemberHeader h;
  h.method = kMethods[data[0] % 7];
  h.path = "member";
  h.originalSize = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFFF;
  h.dataOffset = 4;
  h.endOffset = size;
  h.packedSize = size - 4;
  const lzh::PositionalSource source =
      lzh::SourceOfBytes(std::as_bytes(std::span<const std::uint8_t>(data, size)));
  static lzh::LhDecoder decoder;  // kept between inputs, as a reader keeps it between members
  Run ours = Decoded(h.originalSize, [&](const lzh::ByteSink& sink) {
    return decoder.decode(h, source, sink, {});
  });
  if (!ours.failed && ours.result.length != ours.bytes.size()) std::abort();
  Run theirs = Decoded(h.originalSize, [&](const lzh::ByteSink& sink) {
    return lzh::DecodeWithLiblhasa(h, source, sink, {});
  });
  const bool oursWhole = !ours.failed && ours.bytes.size() == h.originalSize;
  const bool theirsWhole = !theirs.failed && theirs.bytes.size() == h.originalSize;
  if (oursWhole && theirsWhole &&
      (ours.bytes != theirs.bytes || ours.result.crc != theirs.result.crc))
    std::abort();
  return 0;
}
