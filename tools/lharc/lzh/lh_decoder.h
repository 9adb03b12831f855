// Our decoder for -lh0- and -lh4- to -lh7-, and liblhasa's for the rare methods, behind one
// call, so that the reader, its tests and its fuzz targets can run either on the same member.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lzh/archive.h"
#include "lzh/lh_core.h"

namespace lzh {

// What a decoder made of a member: how many bytes and their CRC-16.
struct DecodeResult {
  std::uint64_t length = 0;
  std::uint16_t crc = 0;
};

// Our decoder (lh_core.h) for the reader: its buffers kept for a whole archive, its faults
// thrown as Error.
class LhDecoder {
 public:
  LhDecoder();
  ~LhDecoder();
  LhDecoder(const LhDecoder&) = delete;
  LhDecoder& operator=(const LhDecoder&) = delete;

  // -lh0-, -lh4-, -lh5-, -lh6-, -lh7-.
  static bool Handles(std::string_view method);
  // Decodes the packed bytes [h.dataOffset, h.endOffset) of source into sink, at most
  // h.originalSize bytes. Damaged data throws Error: a bad code, a zero-symbol block, a
  // distance before the start or beyond the window, data that runs out.
  DecodeResult decode(const MemberHeader& h, const PositionalSource& source, const ByteSink& sink,
                      const Progress& progress);

 private:
  std::unique_ptr<lh::Buffers> buffers_;
};

// liblhasa's decoder for the member's method (every method it knows); a method it does not
// know throws Error. The reference for our own decoder's tests.
DecodeResult DecodeWithLiblhasa(const MemberHeader& h, const PositionalSource& source,
                                const ByteSink& sink, const Progress& progress);

}  // namespace lzh
