// The decoding of -lh0-, -lh2- to -lh7- and -lk7- members without exceptions and without the
// library's strings or callbacks, so that both the archiver (lh_decoder.h turns a Fault into
// Error) and the self-extracting stub (built without exceptions) run this one decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lzh::lh {

inline constexpr unsigned kMaxCodeBits = 16;
inline constexpr unsigned kCodeLengthSymbols = 19;  // NT
inline constexpr unsigned kLiteralSymbols = 510;    // NC
// -lh3-'s position code has 128 symbols (a distance's top 7 bits); -lk7-'s may send up to 63
// lengths (its count takes 6 bits), though only its first 32 symbols stand for distances.
inline constexpr unsigned kMaxPositionSymbols = 128;
inline constexpr std::size_t kLongestMatch = 514;  // -lk7-'s; -lh4- to -lh7- reach 256

inline constexpr std::size_t kHistory = std::size_t{1} << 16;  // the largest window, -lh7-
inline constexpr std::size_t kBlock = std::size_t{1} << 20;    // output handed on at a time
inline constexpr std::size_t kMargin = kLongestMatch + 16;  // a match may run past the block's end
inline constexpr std::size_t kInput = std::size_t{1} << 16;
inline constexpr unsigned kLiteralRoot = 12;
inline constexpr unsigned kSmallRoot = 8;

// Room for the root and every subtable: at most one subtable per symbol longer than the root,
// each of at most 2^(16 - root) entries.
constexpr std::size_t TableSize(unsigned root, unsigned symbols) {
  return (std::size_t{1} << root) + symbols * (std::size_t{1} << (kMaxCodeBits - root));
}

// Buffers and tables, kept for a whole archive so that each member does not fault in a
// megabyte again. Plain arrays: a program may hold one in static storage.
struct Buffers {
  std::uint8_t out[kHistory + kBlock + kMargin];
  std::uint8_t in[kInput + 8];
  std::uint32_t literalTable[TableSize(kLiteralRoot, kLiteralSymbols)];
  std::uint32_t positionTable[TableSize(kSmallRoot, kMaxPositionSymbols)];
  std::uint32_t lengthTable[TableSize(kSmallRoot, kCodeLengthSymbols)];
};

// What went wrong with a member's data.
enum class Fault : std::uint8_t {
  None,
  Truncated,  // the source read short: the archive ends inside the member's data
  Overrun,    // the codes run past the end of the member's packed data, all of it there
  Oversubscribed,
  Incomplete,
  NoSuchCode,
  OnlySymbolOutOfRange,
  TooManyLengths,
  LengthOver16,
  ZerosPastEnd,
  EmptyBlock,
  BadDistance,  // before the start or beyond the window
  Stopped,      // the output asked to stop
};

// The damage a fault names ("an incomplete code"), for messages.
const char* FaultText(Fault fault);

// The member's fields the decoder needs.
struct Member {
  std::string_view method;       // "-lh5-" and so on
  std::uint64_t dataOffset = 0;  // [dataOffset, endOffset) of the source: the packed data
  std::uint64_t endOffset = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t originalSize = 0;
};

// Where the packed bytes come from and the decoded ones go.
class Io {
 public:
  // Up to n bytes at offset into to; how many were read.
  virtual std::size_t read(std::uint64_t offset, std::uint8_t* to, std::size_t n) = 0;
  // The next n decoded bytes; done counts every byte so far. False stops the decoding.
  virtual bool write(const std::uint8_t* bytes, std::size_t n, std::uint64_t done) = 0;

 protected:
  ~Io() = default;
};

// How many bytes were decoded and their CRC-16.
struct Result {
  std::uint64_t length = 0;
  std::uint16_t crc = 0;
};

// -lh0-, -lh2- to -lh7- (-lh2- and -lh3- are LHarc 2's, of an 8 KiB window: adaptive codes and
// codes sent a block at a time), and -lk7- (the -lh7- of the DOS tool LHARK, a 64 KiB window
// with longer matches and its own length and distance codes).
bool Handles(std::string_view method);

// The method a level `level` member of `method` is tried as when it fails as that one: -lh7-
// and -lk7- are told apart by LHARK's system byte alone, in the level 1 headers it writes.
// Empty for every other member.
std::string_view OtherSeven(std::string_view method, int level);

// Whether Decode computes the CRC of what it writes, or leaves it to the Io (result.crc 0), as
// the archiver does when another thread checks and writes the bytes.
enum class Crc : bool { Computed, LeftToIo };

// Decodes at most m.originalSize bytes of a member whose method Handles().
Fault Decode(Buffers& buffers, const Member& m, Io& io, Result& result, Crc crc = Crc::Computed);

}  // namespace lzh::lh
