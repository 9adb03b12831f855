// Our decoder for -lh0-, -lh2- to -lh7- and -lk7-, and liblhasa's for the rare methods, behind one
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

// Whether a large member's decoding runs on a thread of its own while the caller's thread
// checks its CRC and writes it, or all on the caller's thread.
enum class Overlap : bool { Never, LargeMembers };

// Our decoder (lh_core.h) for the reader: its buffers kept for a whole archive, its faults
// thrown as Error.
class LhDecoder {
 public:
  // A member of at least this many bytes is overlapped.
  static constexpr std::uint64_t kOverlapFrom = std::uint64_t{4} << 20;

  explicit LhDecoder(Overlap overlap = Overlap::LargeMembers);
  ~LhDecoder();
  LhDecoder(const LhDecoder&) = delete;
  LhDecoder& operator=(const LhDecoder&) = delete;

  // -lh0-, -lh2- to -lh7-, -lk7-.
  static bool Handles(std::string_view method);
  // Decodes the packed bytes [h.dataOffset, h.endOffset) of source into sink, at most
  // h.originalSize bytes. Damaged data throws Error: a bad code, a zero-symbol block, a
  // distance before the start or beyond the window, data that runs out. The sink and the
  // progress are called on the caller's thread, overlapped or not, with the same bytes; what
  // the sink or the source throws is thrown on, and nothing reaches the sink after it would
  // have without the overlap.
  DecodeResult decode(const MemberHeader& h, const PositionalSource& source, const ByteSink& sink,
                      const Progress& progress);

  // The pieces between the decoding thread and the caller's (lh_decoder.cc).
  struct Ring;

 private:
  DecodeResult overlapped(const MemberHeader& h, const PositionalSource& source,
                          const ByteSink& sink, const Progress& progress);

  Overlap overlap_;
  std::unique_ptr<lh::Buffers> buffers_;
  std::unique_ptr<Ring> ring_;  // made at the first member overlapped, then kept
};

// liblhasa's decoder for the member's method (every method it knows); a method it does not
// know throws Error. The reference for our own decoder's tests.
DecodeResult DecodeWithLiblhasa(const MemberHeader& h, const PositionalSource& source,
                                const ByteSink& sink, const Progress& progress);

}  // namespace lzh
