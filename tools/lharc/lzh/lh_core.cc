// The -lh4- to -lh7- decoder (and -lk7-, -lh3-, -lh2-, below), in the manner of the fastest
// inflaters: the 64-bit bit buffer held in locals over runs of symbols and refilled a word at a
// time inline (reading the source is the out-of-line part), Huffman codes decoded by one table
// look-up (a second one for codes longer than the root) whose entry carries the symbol, its bits
// and a distance's extra bits, up to four literals a refill, six of a block whose literals mostly
// take one length looked up together on that guess, matches copied sixteen or eight bytes at a
// step; output produced in megabyte blocks behind 64 KiB of history. It throws nothing and
// allocates nothing, so that the self-extracting stub, built without exceptions, runs the same
// code: damage is a Fault returned to the caller.
//
// A block is: a 16-bit symbol count; the code-length code (up to 19 lengths); the literal and
// length code (up to 510 lengths, coded with the code-length code); the position code (up to
// np lengths). Symbols below 256 are literals, the others a match of symbol - 253 bytes whose
// distance is coded as a position slot and slot - 1 extra bits.
//
// -lk7- (LHARK's) sends blocks of the same form with 289 literal and length symbols and up to
// 63 position lengths (a 6-bit count): symbols 256 to 263 are matches of 3 to 10 bytes, 264 to
// 287 groups of four whose lengths take 1 to 6 extra bits, 288 one of 514; position slots 0
// to 3 are distances 1 to 4, and each pair above them doubles the range, with (slot - 2) / 2
// extra bits.
//
// -lh3- (LHarc 2's) sends blocks too, of an 8 KiB window: a 16-bit symbol count, then the
// lengths of its 286 literal and length symbols (each a flag bit, and when set 4 bits less
// one), then those of the top 7 bits of a distance (a flag bit, then 128 lengths of 4 bits, or
// fixed lengths on a 0); three first lengths of 1 stand for a code of one symbol, sent next.
// Symbols 256 to 284 are matches of 3 to 31 bytes, 285 one of 32 and 8 more bits; a distance is
// its symbol's 7 bits and 6 more, plus 1.
// -lh2- (LHarc 2's too) sends the same symbols in adaptive codes (AdaptiveTree), without blocks.
#include "lzh/lh_core.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "lzh/crc16.h"

namespace lzh::lh {
namespace {

// A table entry is one word, so that one look-up gives all that a symbol's decoding needs:
//   bit 31      a literal, whose byte is the value
//   bits 16-31  the value: a literal byte, a match's length, a distance's base, a subtable's
//               offset (a distance's base reaches 32769, so only literals use bit 31 as a flag)
//   bit 15      a root entry pointing to a subtable indexed by (bits 8-12) more bits
//   bit 14      a code that no symbol has (the code of no lengths has them); reaching it is damage
//   bits 8-12   a distance's extra bits, or a subtable's index bits
//   bits 0-7    the bits the symbol takes: its code's length, and a distance's extra bits
constexpr std::uint32_t kLiteral = 1u << 31;
constexpr std::uint32_t kSubtable = 1u << 15;
constexpr std::uint32_t kNoCode = 1u << 14;
// The most bits a distance takes: a 16-bit code and the 15 extra bits of slot 16 (-lh7-).
constexpr unsigned kDistanceBits = kMaxCodeBits + 15;
// -lk7-'s: its alphabet of literals and lengths, and the position slots that name distances.
constexpr unsigned kLharkSymbols = 289;
constexpr unsigned kLharkPositions = 32;
// -lh2- and -lh3-'s: literals and lengths, and a distance's top 7 bits.
constexpr unsigned kLh3Symbols = 286;
constexpr unsigned kLh3Positions = 128;
// The longest literal code a run of symbols guesses (DecodeSymbols).
constexpr unsigned kMaxGuess = 8;

constexpr std::uint32_t Entry(unsigned value, unsigned extra, unsigned bits) {
  return static_cast<std::uint32_t>(value) << 16 | extra << 8 | bits;
}
constexpr unsigned ValueOf(std::uint32_t e) {
  return e >> 16;
}
constexpr unsigned ExtraOf(std::uint32_t e) {
  return (e >> 8) & 0x1Fu;
}
constexpr unsigned BitsOf(std::uint32_t e) {
  return e & 0xFFu;
}

// What a table's symbols stand for.
enum class Code : std::uint8_t {
  Plain,               // the code-length code: the symbol itself
  LiteralLength,       // below 256 a literal, else a match of symbol - 253 bytes
  Position,            // a distance: slots 0 and 1 are 1 and 2, slot s above them 2^(s-1) + 1
                       // and s - 1 extra bits
  LharkLiteralLength,  // -lk7-'s: a length's entry carries its extra bits as a distance's does
  LharkPosition,
  Lh3LiteralLength,  // -lh3-'s: symbol 285 takes 8 extra bits
  Lh3Position,       // a distance's top 7 bits; 6 extra bits follow
};

std::uint32_t Leaf(Code code, unsigned symbol, unsigned length) {
  switch (code) {
    case Code::LiteralLength:
      return symbol < 256 ? kLiteral | Entry(symbol, 0, length) : Entry(symbol - 253, 0, length);
    case Code::Position: {
      const unsigned extra = symbol > 1 ? symbol - 1 : 0;
      return Entry((symbol > 1 ? 1u << extra : symbol) + 1, extra, length + extra);
    }
    case Code::LharkLiteralLength: {
      if (symbol < 256) return kLiteral | Entry(symbol, 0, length);
      if (symbol < 264) return Entry(symbol - 253, 0, length);
      if (symbol == 288) return Entry(kLongestMatch, 0, length);
      if (symbol > 288) return kNoCode;
      const unsigned extra = (symbol - 260) / 4;
      return Entry(((4 + symbol % 4) << extra) + 3, extra, length + extra);
    }
    case Code::LharkPosition: {
      if (symbol < 4) return Entry(symbol + 1, 0, length);
      if (symbol >= kLharkPositions) return kNoCode;
      const unsigned extra = (symbol - 2) / 2;
      return Entry(((2 + symbol % 2) << extra) + 1, extra, length + extra);
    }
    case Code::Lh3LiteralLength:
      if (symbol < 256) return kLiteral | Entry(symbol, 0, length);
      return symbol < 285 ? Entry(symbol - 253, 0, length) : Entry(285 - 253, 8, length + 8);
    case Code::Lh3Position:
      return Entry(symbol * 64 + 1, 6, length + 6);
    case Code::Plain:
      break;
  }
  return Entry(symbol, 0, length);
}

// How a method sends its codes.
enum class Tables : std::uint8_t {
  Lh5,       // a block's three codes, the -lh5- way
  Lh3,       // a block's two, the -lh3- way
  Adaptive,  // -lh2-: no blocks, adaptive codes
};

struct Method {
  unsigned window;
  Tables tables = Tables::Lh5;
  // The -lh5- way's position code: its symbols (np) and the width of its length count.
  unsigned positionSymbols = 0;
  unsigned positionBits = 0;
  Code literalCode = Code::LiteralLength;
  Code positionCode = Code::Position;
  unsigned literalSymbols = kLiteralSymbols;

  // Whether a match's length may take extra bits (-lk7-, -lh3-).
  bool lengthExtra() const { return literalCode != Code::LiteralLength; }
};

Method MethodOf(std::string_view name) {
  if (name == "-lh4-") return {.window = 1u << 12, .positionSymbols = 14, .positionBits = 4};
  if (name == "-lh5-") return {.window = 1u << 13, .positionSymbols = 14, .positionBits = 4};
  if (name == "-lh6-") return {.window = 1u << 15, .positionSymbols = 16, .positionBits = 5};
  if (name == "-lk7-") {
    return {.window = 1u << 16,
            .positionSymbols = kMaxPositionSymbols,
            .positionBits = 6,
            .literalCode = Code::LharkLiteralLength,
            .positionCode = Code::LharkPosition,
            .literalSymbols = kLharkSymbols};
  }
  if (name == "-lh3-") {
    return {.window = 1u << 13,
            .tables = Tables::Lh3,
            .literalCode = Code::Lh3LiteralLength,
            .positionCode = Code::Lh3Position};
  }
  if (name == "-lh2-") return {.window = 1u << 13, .tables = Tables::Adaptive};
  return {.window = 1u << 16, .positionSymbols = 17, .positionBits = 5};
}

// The bit buffer: `count` valid bits at the top of `word`, most significant first, and the
// next byte to load. A plain value, so that a run of symbols holds it in registers.
struct Bits {
  std::uint64_t word = 0;
  unsigned count = 0;
  const std::uint8_t* next = nullptr;

  // Tops the buffer up to 56 to 63 bits from the 8 bytes at next, which must be there.
  // Afterwards next is always the first byte after the bits taken so far plus 63, whenever
  // it last ran, so refilling less often leaves no trace once it runs again.
  void refill() {
    std::uint64_t loaded;
    std::memcpy(&loaded, next, 8);
    word |= __builtin_bswap64(loaded) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  // The top n bits (1 to 32), not consumed.
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(word >> (64 - n)); }
  void consume(unsigned n) {
    word <<= n;
    count -= n;
  }
};

// The bits of a member's packed data. Past the packed data it reads zeros and counts them,
// so that using any of them is reported as truncation; so is a short read, once the bits
// before it are used up.
class BitReader {
 public:
  BitReader(const Member& m, Io& io, std::uint8_t* buffer)
      : io_(io), buffer_(buffer), limit_(buffer), position_(m.dataOffset), end_(m.endOffset) {
    bits_.next = buffer;
  }

  // Tops the buffer up to at least 56 bits; reading the source is the out-of-line part.
  void refill() {
    if (limit_ - bits_.next >= 8) {
      bits_.refill();
    } else {
      slowRefill();
    }
  }
  // The buffer, for a run of symbols to hold in locals and hand back.
  Bits& bits() { return bits_; }
  // The end of the bytes read into the buffer.
  const std::uint8_t* limit() const { return limit_; }

  void consume(unsigned n) { bits_.consume(n); }
  // n from 0 to 16 bits, refilling first.
  std::uint32_t get(unsigned n) {
    if (n == 0) return 0;
    if (bits_.count < n) refill();
    std::uint32_t v = bits_.peek(n);
    bits_.consume(n);
    return v;
  }
  // Whether any of the zeros past the packed data has been used.
  bool overrun() const { return padding_ > bits_.count; }
  // Whether the source gave fewer bytes than the member has.
  bool shortRead() const { return shortRead_; }

 private:
  [[gnu::noinline]] void slowRefill() {
    if (position_ < end_) {
      std::size_t left = static_cast<std::size_t>(limit_ - bits_.next);
      std::memmove(buffer_, bits_.next, left);
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kInput - left, end_ - position_));
      std::size_t got = io_.read(position_, buffer_ + left, want);
      if (got != want) {
        // The data ends here: what follows reads as padding, and the member is truncated.
        shortRead_ = true;
        got = std::min(got, want);
        position_ = end_;
      } else {
        position_ += got;
      }
      bits_.next = buffer_;
      limit_ = buffer_ + left + got;
      if (limit_ - bits_.next >= 8) return bits_.refill();
    }
    while (bits_.count <= 56) {
      std::uint64_t byte = 0;
      if (bits_.next < limit_) {
        byte = *bits_.next++;
      } else {
        padding_ += 8;
      }
      bits_.word |= byte << (56 - bits_.count);
      bits_.count += 8;
    }
  }

  Io& io_;
  std::uint8_t* buffer_;
  const std::uint8_t* limit_;
  std::uint64_t position_;
  std::uint64_t end_;
  Bits bits_;
  std::uint64_t padding_ = 0;
  bool shortRead_ = false;
};

// Builds the look-up table of a canonical code (shorter codes first, then by symbol) from
// its lengths. Entries no code reaches stay kNoCode.
Fault BuildTable(std::span<const std::uint8_t> lengths, Code code, unsigned root,
                 std::uint32_t* table) {
  std::array<unsigned, kMaxCodeBits + 1> count{};
  for (std::uint8_t length : lengths) ++count[length];
  count[0] = 0;
  std::int64_t left = 1;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left = left * 2 - count[len];
    if (left < 0) return Fault::Oversubscribed;
  }
  // The symbols in canonical order.
  std::array<std::uint16_t, kLiteralSymbols> order;
  std::array<unsigned, kMaxCodeBits + 2> start{};
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) start[len + 1] = start[len] + count[len];
  unsigned used = start[kMaxCodeBits + 1];
  // As the format's own decoder does, only complete codes are taken. A code of no lengths at
  // all is kept (it fails if a symbol is read from it), as a block without matches might send.
  if (left != 0 && used != 0) return Fault::Incomplete;
  for (unsigned s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) order[start[lengths[s]]++] = static_cast<std::uint16_t>(s);

  const std::size_t rootSize = std::size_t{1} << root;
  std::fill(table, table + rootSize, kNoCode);
  std::uint32_t codeBits = 0;
  unsigned codeLength = 0;
  std::size_t subtableEnd = rootSize;
  std::uint32_t subtablePrefix = ~0u;
  std::size_t subtableAt = 0;
  unsigned subtableBits = 0;
  for (unsigned i = 0; i < used; ++i) {
    unsigned s = order[i];
    unsigned len = lengths[s];
    if (i == 0) {
      codeBits = 0;
    } else {
      codeBits = (codeBits + 1) << (len - codeLength);
    }
    codeLength = len;
    const std::uint32_t leaf = Leaf(code, s, len);
    if (len <= root) {
      std::size_t first = static_cast<std::size_t>(codeBits) << (root - len);
      std::fill(table + first, table + first + (std::size_t{1} << (root - len)), leaf);
      continue;
    }
    std::uint32_t prefix = codeBits >> (len - root);
    if (prefix != subtablePrefix) {
      // The longest code with this prefix is the last one in canonical order.
      unsigned longest = len;
      std::uint32_t c = codeBits;
      unsigned cl = len;
      for (unsigned j = i + 1; j < used; ++j) {
        unsigned lj = lengths[order[j]];
        c = (c + 1) << (lj - cl);
        cl = lj;
        if ((c >> (lj - root)) != prefix) break;
        longest = lj;
      }
      subtablePrefix = prefix;
      subtableBits = longest - root;
      subtableAt = subtableEnd;
      subtableEnd += std::size_t{1} << subtableBits;
      std::fill(table + subtableAt, table + subtableEnd, kNoCode);
      table[prefix] = Entry(static_cast<unsigned>(subtableAt), subtableBits, 0) | kSubtable;
    }
    unsigned extra = len - root;
    std::size_t first = subtableAt + (static_cast<std::size_t>(codeBits & ((1u << extra) - 1))
                                      << (subtableBits - extra));
    std::fill(table + first, table + first + (std::size_t{1} << (subtableBits - extra)), leaf);
  }
  return Fault::None;
}

// A code of one symbol, sent without lengths: every entry is that symbol, zero bits long.
void BuildSingle(std::uint32_t* table, Code code, unsigned root, unsigned symbol) {
  std::fill(table, table + (std::size_t{1} << root), Leaf(code, symbol, 0));
}

// The entry of the code at the top of the bits; the caller has refilled enough bits for it.
[[gnu::always_inline]] inline std::uint32_t Lookup(const std::uint32_t* table, unsigned root,
                                                   std::uint64_t bits) {
  std::uint32_t e = table[bits >> (64 - root)];
  if (e & kSubtable) [[unlikely]]
    e = table[ValueOf(e) + static_cast<std::size_t>((bits << root) >> (64 - ExtraOf(e)))];
  return e;
}

// Lengths of the code-length and position codes: 3 bits, and 7 continued by a run of ones.
// After the third length of the code-length code, 2 bits say how many zero lengths follow.
Fault ReadSmallCode(BitReader& in, Code code, unsigned symbols, unsigned countBits, int skipAfter,
                    std::uint32_t* table) {
  unsigned n = in.get(countBits);
  if (n == 0) {
    unsigned symbol = in.get(countBits);
    if (symbol >= symbols) return Fault::OnlySymbolOutOfRange;
    BuildSingle(table, code, kSmallRoot, symbol);
    return Fault::None;
  }
  if (n > symbols) return Fault::TooManyLengths;
  std::array<std::uint8_t, std::max(kCodeLengthSymbols, kMaxPositionSymbols)> lengths{};
  for (unsigned i = 0; i < n;) {
    unsigned len = in.get(3);
    if (len == 7) {
      while (in.get(1) == 1)
        if (++len > kMaxCodeBits) return Fault::LengthOver16;
    }
    lengths[i++] = static_cast<std::uint8_t>(len);
    if (static_cast<int>(i) == skipAfter) {
      unsigned zeros = in.get(2);
      if (i + zeros > n) return Fault::ZerosPastEnd;
      i += zeros;
    }
  }
  return BuildTable(std::span<const std::uint8_t>(lengths).first(symbols), code, kSmallRoot, table);
}

Fault ReadLiteralCode(BitReader& in, const Method& method, const std::uint32_t* lengthTable,
                      std::uint32_t* table, unsigned& guess) {
  guess = 0;
  unsigned n = in.get(9);
  if (n == 0) {
    unsigned symbol = in.get(9);
    if (symbol >= method.literalSymbols) return Fault::OnlySymbolOutOfRange;
    BuildSingle(table, method.literalCode, kLiteralRoot, symbol);
    return Fault::None;
  }
  if (n > method.literalSymbols) return Fault::TooManyLengths;
  std::array<std::uint8_t, kLiteralSymbols> lengths{};
  for (unsigned i = 0; i < n;) {
    in.refill();
    const std::uint32_t e = Lookup(lengthTable, kSmallRoot, in.bits().word);
    if (e & kNoCode) return Fault::NoSuchCode;
    in.consume(BitsOf(e));
    const unsigned c = ValueOf(e);
    if (c > 2) {
      lengths[i++] = static_cast<std::uint8_t>(c - 2);
      continue;
    }
    unsigned zeros = c == 0 ? 1 : c == 1 ? in.get(4) + 3 : in.get(9) + 20;
    if (i + zeros > n) return Fault::ZerosPastEnd;
    i += zeros;
  }
  // The guess: the length of three quarters of the literals' code space, if one has that
  // much. Data that packs little (images, packed files) gives most literals one length. It is
  // at most kMaxGuess: 256 literals of 9 bits fill only half the space.
  std::array<std::uint32_t, kMaxCodeBits + 1> space{};
  for (unsigned symbol = 0; symbol < 256; ++symbol)
    if (lengths[symbol] != 0) space[lengths[symbol]] += 1u << (kMaxCodeBits - lengths[symbol]);
  for (unsigned len = 1; len <= kMaxGuess; ++len)
    if (space[len] >= 3u << (kMaxCodeBits - 2)) guess = len;
  return BuildTable(lengths, method.literalCode, kLiteralRoot, table);
}

// Where the symbols go: out[pos] on, until pos reaches stop; a match reaches back at most
// `reach` bytes, and never before out[0].
struct Output {
  std::uint8_t* out;
  std::size_t pos;
  std::size_t stop;
  std::size_t reach;
};

// Copies a match of `length` bytes from `distance` back to out[pos] on, and moves pos past it.
// Word copies run up to 15 bytes past the match, into the margin behind the block; a source at
// least one word behind never reads what the same step writes.
[[gnu::always_inline]] inline void CopyMatch(std::uint8_t* out, std::size_t& pos,
                                             std::size_t distance, unsigned length) {
  std::uint8_t* d = out + pos;
  const std::uint8_t* from = d - distance;
  std::uint8_t* const end = d + length;
  if (distance >= 16) {
    // Two steps without a test cover most matches.
    std::memcpy(d, from, 16);
    std::memcpy(d + 16, from + 16, 16);
    for (d += 32, from += 32; d < end; d += 16, from += 16) std::memcpy(d, from, 16);
  } else if (distance >= 8) {
    std::memcpy(d, from, 8);
    std::memcpy(d + 8, from + 8, 8);
    for (d += 16, from += 16; d < end; d += 8, from += 8) std::memcpy(d, from, 8);
  } else if (distance == 1) {
    std::memset(d, *from, length);
  } else {
    for (unsigned i = 0; i < length; ++i) d[i] = from[i];
  }
  pos += length;
}

// The top `taken` bits' low `extra` bits: the extra bits after a code of taken - extra bits
// (shifted in two steps, so that none at all is 0).
[[gnu::always_inline]] inline std::size_t ExtraBits(const Bits& b, unsigned taken, unsigned extra) {
  return static_cast<std::size_t>(b.word >> 1 >> (63 - taken)) & ((std::size_t{1} << extra) - 1);
}

// The match whose length entry is e, its distance, and the copy. The bits are there for the
// length's code (and, with kLengthExtra, for its extra bits unless kMayRefill) and, unless
// kMayRefill, for the distance's too. Damage read from where the source ended is truncation.
template <bool kMayRefill, bool kLengthExtra>
[[gnu::always_inline]] inline Fault Match(Bits& b, std::uint32_t e,
                                          const std::uint32_t* positionTable, std::uint8_t* out,
                                          std::size_t& pos, std::size_t reach,
                                          const BitReader& in) {
  if (e & kNoCode) [[unlikely]]
    return in.shortRead() ? Fault::Truncated : Fault::NoSuchCode;
  unsigned length = ValueOf(e);
  if constexpr (kLengthExtra) {
    if constexpr (kMayRefill) {
      if (b.count < BitsOf(e)) b.refill();
    }
    length += static_cast<unsigned>(ExtraBits(b, BitsOf(e), ExtraOf(e)));
  }
  b.consume(BitsOf(e));
  if constexpr (kMayRefill) {
    if (b.count < kDistanceBits) b.refill();
  }
  const std::uint32_t p = Lookup(positionTable, kSmallRoot, b.word);
  if (p & kNoCode) [[unlikely]]
    return in.shortRead() ? Fault::Truncated : Fault::NoSuchCode;
  // The entry's bits are the code and the extra bits after it.
  const unsigned taken = BitsOf(p);
  const std::size_t distance = ValueOf(p) + ExtraBits(b, taken, ExtraOf(p));
  b.consume(taken);
  if (distance > pos || distance > reach) [[unlikely]]
    return in.shortRead() ? Fault::Truncated : Fault::BadDistance;
  CopyMatch(out, pos, distance, length);
  return Fault::None;
}

// Decodes symbols of the block until it ends or the output reaches its stop.
//
// Most symbols are taken in runs with the bit buffer in locals, refilled once for up to four
// literals or up to three and a match (4 x 12 bits, or 3 x 12 and a 16-bit length code, within
// the 56 a refill leaves), or on a guess (below) up to six symbols. A run goes on while the
// input buffer holds 64 bytes past the bits taken, the block more than five symbols and the
// output more than five bytes to its stop. So every symbol it takes is one the steps below
// would take, and no refill in it needs the source. The steps take the rest one symbol and one
// refill at a time, as the end of the input buffer, of the block and of the output need: the
// first step's refill leaves the buffer as if every symbol had been a step (Bits::refill), so
// the source is read at the same offsets, and a short read seen at the same symbol, whatever
// the runs did.
//
// Each literal's look-up waits for the one before it to give its length. Where the block's
// literal code gives most literals one length (`guess`, found as the code is read, 0 for none),
// the look-ups of a run are made together on that guess, and those literals taken one test
// each: that is what keeps data that packs little (mostly literals) near the speed of text.
template <bool kGuess, bool kLengthExtra = false>
Fault DecodeSymbols(BitReader& in, const Buffers& s, Output& o, unsigned& blockLeft,
                    unsigned guess) {
  const std::uint32_t* const literals = s.literalTable;
  const std::uint32_t* const positions = s.positionTable;
  std::uint8_t* const out = o.out;
  const std::size_t stop = o.stop;
  const std::size_t reach = o.reach;
  std::size_t pos = o.pos;
  unsigned left = blockLeft;
  for (;;) {
    Bits b = in.bits();
    const std::uint8_t* const limit = in.limit();
    while (limit - b.next >= 64 && left > 5 && pos + 5 < stop) {
      b.refill();
      auto root = [&] { return literals[b.word >> (64 - kLiteralRoot)]; };
      auto literal = [&](std::uint32_t entry) {
        b.consume(BitsOf(entry));
        out[pos++] = static_cast<std::uint8_t>(ValueOf(entry));
        --left;
      };
      std::uint32_t e = root();
      if constexpr (kGuess) {
        // The entries of this code and the next five, looked up at once at the places they
        // have if every literal before them takes `guess` bits (at most kMaxGuess), and taken
        // while that holds: six of them take at most 48 bits, and the first code off the
        // guess starts within 40.
        const std::uint64_t w = b.word;
        auto at = [&](unsigned n) { return literals[(w << n * guess) >> (64 - kLiteralRoot)]; };
        const std::array<std::uint32_t, 6> guessed = {e, at(1), at(2), at(3), at(4), at(5)};
        std::size_t k = 0;
#pragma GCC unroll 6
        for (; k < guessed.size(); ++k) {
          e = guessed[k];
          if ((e & (kLiteral | 0xFFu)) != (kLiteral | guess)) break;
          literal(e);
        }
        if (k == guessed.size()) continue;
        if (e & kLiteral) {
          literal(e);
          continue;
        }
      } else if (e & kLiteral) {
        literal(e);
        e = root();
        if (e & kLiteral) {
          literal(e);
          e = root();
          if (e & kLiteral) {
            literal(e);
            e = root();
            if (e & kLiteral) {
              literal(e);
              continue;
            }
          }
        }
      }
      if (e & kSubtable) [[unlikely]] {
        e = Lookup(literals, kLiteralRoot, b.word);
        if (e & kLiteral) {
          literal(e);
          continue;
        }
      }
      const Fault fault = Match<true, kLengthExtra>(b, e, positions, out, pos, reach, in);
      if (fault != Fault::None) [[unlikely]]
        return fault;
      --left;
    }
    in.bits() = b;
    if (left == 0 || pos >= stop) break;
    in.refill();
    b = in.bits();
    const std::uint32_t e = Lookup(literals, kLiteralRoot, b.word);
    if (e & kLiteral) {
      b.consume(BitsOf(e));
      out[pos++] = static_cast<std::uint8_t>(ValueOf(e));
    } else {
      const Fault fault = Match<false, kLengthExtra>(b, e, positions, out, pos, reach, in);
      if (fault != Fault::None) return fault;
    }
    --left;
    in.bits() = b;
  }
  o.pos = pos;
  blockLeft = left;
  return Fault::None;
}

// -lh3-'s two codes (see the top). The fixed lengths of the distance code: 2 bits for symbol
// 0, one more from each of these symbols on.
constexpr std::array<unsigned, 7> kLh3LengthSteps = {1, 1, 3, 6, 13, 31, 78};

Fault ReadLh3Codes(BitReader& in, Buffers& s) {
  auto single = [](const auto& lengths, unsigned i) {
    return i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1;
  };
  std::array<std::uint8_t, kLh3Symbols> literals{};
  bool oneLiteral = false;
  for (unsigned i = 0; i < kLh3Symbols && !oneLiteral; ++i) {
    if (in.get(1) == 1) literals[i] = static_cast<std::uint8_t>(in.get(4) + 1);
    oneLiteral = single(literals, i);
  }
  if (oneLiteral) {
    const unsigned symbol = in.get(9);
    if (symbol >= kLh3Symbols) return Fault::OnlySymbolOutOfRange;
    BuildSingle(s.literalTable, Code::Lh3LiteralLength, kLiteralRoot, symbol);
  } else if (const Fault fault =
                 BuildTable(literals, Code::Lh3LiteralLength, kLiteralRoot, s.literalTable);
             fault != Fault::None) {
    return fault;
  }
  std::array<std::uint8_t, kLh3Positions> positions{};
  if (in.get(1) == 1) {
    for (unsigned i = 0; i < kLh3Positions; ++i) {
      positions[i] = static_cast<std::uint8_t>(in.get(4));
      if (single(positions, i)) {
        BuildSingle(s.positionTable, Code::Lh3Position, kSmallRoot, in.get(7));
        return Fault::None;
      }
    }
  } else {
    for (unsigned i = 0; i < kLh3Positions; ++i) {
      unsigned length = 2;
      for (unsigned step : kLh3LengthSteps) length += step <= i ? 1 : 0;
      positions[i] = static_cast<std::uint8_t>(length);
    }
  }
  return BuildTable(positions, Code::Lh3Position, kSmallRoot, s.positionTable);
}

// An adaptive Huffman code, -lh2-'s (and -lh1-'s kind): a tree of 2n - 1 nodes kept in order of
// weight (each node's at least the next one's, node 0 the root), a symbol's weight raised after
// each use by moving it, and each node on its way up, past the nodes of its weight; every
// weight halved (rounded up) and the tree built anew when the root's reaches 32,768. An inner
// node's children are child and child - 1 (taken on a 0 and a 1 bit), a leaf's child is
// ~symbol. It may start with fewer symbols and gain the others one by one, each a new leaf of
// weight 0 beside the lightest.
template <unsigned kSymbols>
class AdaptiveTree {
 public:
  explicit AdaptiveTree(unsigned first) : size_(2 * first - 1) {
    int at = static_cast<int>(size_) - 1;
    for (unsigned symbol = 0; symbol < first; ++symbol, --at)
      place(at, ~static_cast<int>(symbol), 1);
    for (int pair = static_cast<int>(size_) - 1; at >= 0 && at != pair; pair -= 2, --at)
      place(at, pair, weight(pair) + weight(pair - 1));
  }

  // The next symbol of the bits, its weight raised.
  unsigned take(BitReader& in) {
    int node = child(0);
    while (node >= 0) node = child(node - static_cast<int>(in.get(1)));
    const auto symbol = static_cast<unsigned>(~node);
    raise(symbol);
    return symbol;
  }

  // A symbol not yet in the code joins it.
  void add(unsigned symbol) {
    const int lightest = static_cast<int>(size_) - 1;
    const int moved = lightest + 1, added = lightest + 2;
    place(moved, child(lightest), weight(lightest));
    place(added, ~static_cast<int>(symbol), 0);
    child(lightest) = added;
    parent(moved) = parent(added) = lightest;
    size_ += 2;
    // The root's weight keeps its count of uses: the new leaf's first raise goes through it.
    if (lightest == 0) --weight(0);
    raise(symbol);
  }

 private:
  static std::size_t At(int node) { return static_cast<std::size_t>(node); }
  std::uint32_t& weight(int node) { return weight_[At(node)]; }
  int& child(int node) { return child_[At(node)]; }
  int& parent(int node) { return parent_[At(node)]; }
  int& leaf(int child) { return leaf_[At(~child)]; }

  // Node `at` takes `child` (an inner node's first child, or ~symbol) and `weight`.
  void place(int at, int child_or_symbol, std::uint32_t w) {
    child(at) = child_or_symbol;
    weight(at) = w;
    if (child_or_symbol < 0) {
      leaf(child_or_symbol) = at;
    } else {
      parent(child_or_symbol) = parent(child_or_symbol - 1) = at;
    }
  }

  void raise(unsigned symbol) {
    if (weight(0) == kMostWeight) rebuild();
    for (int node = leaf(~static_cast<int>(symbol)); node != 0; node = parent(node)) {
      int first = node;
      while (first - 1 > 0 && weight(first - 1) == weight(node)) --first;
      if (first != node) {
        swap(node, first);
        node = first;
      }
      ++weight(node);
    }
    ++weight(0);
  }

  // Nodes a and b trade places with their subtrees.
  void swap(int a, int b) {
    const int childA = child(a), childB = child(b);
    const std::uint32_t weightA = weight(a), weightB = weight(b);
    place(a, childB, weightB);
    place(b, childA, weightA);
  }

  // The leaves halved, then built up from the lightest: each inner node joins the two nodes
  // below the place it takes, which follows every leaf no heavier than it.
  void rebuild() {
    int leaves = 0;
    for (int i = 0; i < static_cast<int>(size_); ++i) {
      if (child(i) < 0) {
        weight(leaves) = (weight(i) + 1) / 2;
        child(leaves++) = child(i);
      }
    }
    int next = leaves - 1;  // the lightest leaf not yet placed
    int at = static_cast<int>(size_) - 1;
    auto placeLeaf = [&] {
      place(at--, child(next), weight(next));
      --next;
    };
    for (int pair = static_cast<int>(size_) - 2; at >= 0; --at, pair -= 2) {
      while (pair <= at) placeLeaf();
      const std::uint32_t joined = weight(pair) + weight(pair + 1);
      while (next >= 0 && weight(next) <= joined) placeLeaf();
      place(at, pair + 1, joined);
    }
  }

  static constexpr std::uint32_t kMostWeight = 32768;
  static constexpr std::size_t kNodes = 2 * kSymbols - 1;
  std::array<std::uint32_t, kNodes> weight_{};
  std::array<int, kNodes> child_{};
  std::array<int, kNodes> parent_{};
  std::array<int, kSymbols> leaf_{};
  unsigned size_;
};

// -lh2-'s codes, kept over the whole member: literals and lengths, and a distance's top 7 bits,
// whose code starts with one symbol and gains one for each 64 bytes decoded, until it covers
// the 8 KiB window.
struct AdaptiveCodes {
  AdaptiveTree<kLh3Symbols> symbols{kLh3Symbols};
  AdaptiveTree<kLh3Positions> positions{1};
  std::uint64_t covered = 64;  // the bytes the distance code's symbols reach
};

// Decodes -lh2- symbols until the output reaches its stop; `base` is the member offset of
// out[0].
Fault DecodeAdaptive(BitReader& in, AdaptiveCodes& codes, Output& o, std::uint64_t base) {
  std::size_t pos = o.pos;
  while (pos < o.stop) {
    // No block count bounds these symbols: a member whose data ran out stops here, not after
    // its size in symbols taken bit by bit from padding.
    if (in.overrun()) return Fault::Overrun;
    // Its symbols mean what -lh3-'s do: their table entries say so, extra bits and all.
    const std::uint32_t e = Leaf(Code::Lh3LiteralLength, codes.symbols.take(in), 0);
    if (e & kLiteral) {
      o.out[pos++] = static_cast<std::uint8_t>(ValueOf(e));
      continue;
    }
    const unsigned length = ValueOf(e) + in.get(ExtraOf(e));
    while (codes.covered < o.reach && codes.covered < base + pos) {
      codes.positions.add(static_cast<unsigned>(codes.covered / 64));
      codes.covered += 64;
    }
    const std::uint32_t p = Leaf(Code::Lh3Position, codes.positions.take(in), 0);
    const std::size_t distance = ValueOf(p) + in.get(ExtraOf(p));
    if (distance > pos || distance > o.reach)
      return in.shortRead() ? Fault::Truncated : Fault::BadDistance;
    CopyMatch(o.out, pos, distance, length);
  }
  o.pos = pos;
  return Fault::None;
}

}  // namespace

bool Handles(std::string_view method) {
  return method == "-lh0-" || method == "-lh2-" || method == "-lh3-" || method == "-lh4-" ||
         method == "-lh5-" || method == "-lh6-" || method == "-lh7-" || method == "-lk7-";
}

std::string_view OtherSeven(std::string_view method, int level) {
  if (level != 1) return {};
  if (method == "-lh7-") return "-lk7-";
  if (method == "-lk7-") return "-lh7-";
  return {};
}

const char* FaultText(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "no fault";
    case Fault::Truncated:
      return "the data is cut short";
    case Fault::Overrun:
      return "the codes run past the end of the packed data";
    case Fault::Oversubscribed:
      return "an oversubscribed code";
    case Fault::Incomplete:
      return "an incomplete code";
    case Fault::NoSuchCode:
      return "a code that no symbol has";
    case Fault::OnlySymbolOutOfRange:
      return "a code's only symbol is out of range";
    case Fault::TooManyLengths:
      return "a code with too many lengths";
    case Fault::LengthOver16:
      return "a code length over 16";
    case Fault::ZerosPastEnd:
      return "zero lengths past the code's end";
    case Fault::EmptyBlock:
      return "a block of no symbols";
    case Fault::BadDistance:
      return "a match reaches before the start or beyond the window";
    case Fault::Stopped:
      return "stopped by the output";
  }
  return "unknown fault";
}

Fault Decode(Buffers& s, const Member& m, Io& io, Result& result, Crc crc) {
  result = Result{};
  if (m.method == "-lh0-") {
    std::uint64_t total = std::min(m.packedSize, m.originalSize);
    while (result.length < total) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - result.length));
      if (io.read(m.dataOffset + result.length, s.out, want) != want) return Fault::Truncated;
      if (crc == Crc::Computed)
        result.crc = Crc16(result.crc, std::as_bytes(std::span<const std::uint8_t>(s.out, want)));
      result.length += want;
      if (!io.write(s.out, want, result.length)) return Fault::Stopped;
    }
    return Fault::None;
  }

  const Method method = MethodOf(m.method);
  BitReader in(m, io, s.in);
  std::uint8_t* const out = s.out;
  std::size_t pos = 0;      // next byte to write in out
  std::size_t flushed = 0;  // out[flushed, pos) not handed on yet
  std::uint64_t base = 0;   // the member offset of out[0]
  unsigned blockLeft = 0;
  unsigned guess = 0;
  std::optional<AdaptiveCodes> adaptive;
  if (method.tables == Tables::Adaptive) adaptive.emplace();

  auto flush = [&] {
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(pos - flushed, m.originalSize - (base + flushed)));
    const std::uint8_t* bytes = out + flushed;
    if (crc == Crc::Computed)
      result.crc = Crc16(result.crc, std::as_bytes(std::span<const std::uint8_t>(bytes, n)));
    result.length += n;
    flushed = pos;
    return io.write(bytes, n, result.length);
  };

  while (base + pos < m.originalSize) {
    if (!adaptive && blockLeft == 0) {
      blockLeft = in.get(16);
      if (in.shortRead()) return Fault::Truncated;
      if (in.overrun()) return Fault::Overrun;
      if (blockLeft == 0) return Fault::EmptyBlock;
      Fault fault = Fault::None;
      if (method.tables == Tables::Lh3) {
        fault = ReadLh3Codes(in, s);
      } else {
        fault = ReadSmallCode(in, Code::Plain, kCodeLengthSymbols, 5, 3, s.lengthTable);
        if (fault == Fault::None)
          fault = ReadLiteralCode(in, method, s.lengthTable, s.literalTable, guess);
        if (fault == Fault::None) {
          fault = ReadSmallCode(in, method.positionCode, method.positionSymbols,
                                method.positionBits, -1, s.positionTable);
        }
      }
      // Codes read from padding mean the data ran out, whatever they looked like.
      if (in.shortRead()) return Fault::Truncated;
      if (in.overrun()) return Fault::Overrun;
      if (fault != Fault::None) return fault;
    }
    std::size_t stop =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHistory + kBlock, m.originalSize - base));
    Output o{out, pos, stop, std::min<std::size_t>(method.window, kHistory)};
    // -lk7- and -lh3- are rare: their blocks take the plain runs, which keeps the stub small.
    const Fault fault = adaptive               ? DecodeAdaptive(in, *adaptive, o, base)
                        : method.lengthExtra() ? DecodeSymbols<false, true>(in, s, o, blockLeft, 0)
                        : guess                ? DecodeSymbols<true>(in, s, o, blockLeft, guess)
                                               : DecodeSymbols<false>(in, s, o, blockLeft, 0);
    if (fault != Fault::None) return fault;
    pos = o.pos;
    if (pos >= kHistory + kBlock || base + pos >= m.originalSize) {
      if (in.shortRead()) return Fault::Truncated;
      if (!flush()) return Fault::Stopped;
      if (base + pos >= m.originalSize) break;
      // Keep the last 64 KiB as history for the next block.
      std::memmove(out, out + pos - kHistory, kHistory);
      base += pos - kHistory;
      pos = flushed = kHistory;
    }
  }
  if (in.shortRead()) return Fault::Truncated;
  if (in.overrun()) return Fault::Overrun;
  return Fault::None;
}

}  // namespace lzh::lh
