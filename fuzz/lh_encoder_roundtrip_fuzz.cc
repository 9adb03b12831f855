// Round-trip fuzz target for the encoder: any bytes, spread into a member of up to about 1 MB
// with repeats near and far, packed at -lh5-, -lh6- or -lh7- on one or three threads by an
// encoder kept between inputs (as an archive keeps it between members), then decoded by our
// decoder: the same bytes must come back.
// Input: a byte choosing the method and threads, a byte of repeats, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "lzh/archive.h"
#include "lzh/lh5_encoder.h"
#include "lzh/lh_decoder.h"

namespace {

std::vector<std::byte> packed;

lzh::Lh5Encoder& EncoderFor(lzh::PackMethod method, unsigned threads) {
  static std::unique_ptr<lzh::Lh5Encoder> encoders[3][2];
  const auto m = static_cast<std::size_t>(method == lzh::PackMethod::Lh5   ? 0
                                          : method == lzh::PackMethod::Lh6 ? 1
                                                                           : 2);
  auto& encoder = encoders[m][threads == 1 ? 0 : 1];
  const lzh::ByteSink sink = [](std::span<const std::byte> bytes) {
    packed.insert(packed.end(), bytes.begin(), bytes.end());
  };
  if (!encoder) {
    encoder = std::make_unique<lzh::Lh5Encoder>(sink, method, threads);
  } else {
    encoder->reset(sink);
  }
  return *encoder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const lzh::PackMethod kMethods[] = {lzh::PackMethod::Lh5, lzh::PackMethod::Lh6,
                                             lzh::PackMethod::Lh7, lzh::PackMethod::Lh5};
  static const char* const kNames[] = {"-lh5-", "-lh6-", "-lh7-", "-lh5-"};
  const std::size_t choice = data[0] & 3;
  const unsigned threads = (data[0] & 4) != 0 ? 3 : 1;
  const std::size_t repeats = data[1];
  const std::span<const std::uint8_t> seed(data + 2, size - 2);

  // Copies of the data, each changed in one byte, so that matches reach back a copy or more.
  std::vector<std::byte> original;
  original.reserve(seed.size() * (repeats + 1));
  for (std::size_t copy = 0; copy <= repeats; ++copy) {
    const std::size_t at = original.size();
    for (const std::uint8_t b : seed) original.push_back(static_cast<std::byte>(b));
    if (copy > 0) original[at + copy % seed.size()] ^= static_cast<std::byte>(copy);
  }

  packed.clear();
  lzh::Lh5Encoder& encoder = EncoderFor(kMethods[choice], threads);
  // Written in pieces of a size the data chooses, as a file is read.
  const std::size_t piece = 1 + (seed[0] * 257u + seed[seed.size() - 1]) % 70000;
  for (std::size_t at = 0; at < original.size(); at += piece) {
    encoder.write(
        std::span<const std::byte>(original).subspan(at, std::min(piece, original.size() - at)));
  }
  encoder.finish();
  if (encoder.packedBytes() != packed.size()) std::abort();

  lzh::MemberHeader h;
  h.method = kNames[choice];
  h.path = "member";
  h.originalSize = original.size();
  h.dataOffset = 0;
  h.endOffset = packed.size();
  h.packedSize = packed.size();
  const lzh::PositionalSource source = lzh::SourceOfBytes(packed);
  std::vector<std::byte> decoded;
  static lzh::LhDecoder decoder;
  decoder.decode(h, source,
                 [&](std::span<const std::byte> bytes) {
                   decoded.insert(decoded.end(), bytes.begin(), bytes.end());
                 },
                 {});
  if (decoded != original) std::abort();
  return 0;
}
