// The -lh4- to -lh7- decoder: a 64-bit bit buffer refilled a word at a time, Huffman codes
// decoded by one table look-up (a second one for codes longer than the root), matches copied
// eight bytes at a step, output produced in megabyte blocks behind 64 KiB of history.
// It throws nothing and allocates nothing, so that the self-extracting stub, built without
// exceptions, runs the same code: damage is a Fault returned to the caller.
//
// A block is: a 16-bit symbol count; the code-length code (up to 19 lengths); the literal and
// length code (up to 510 lengths, coded with the code-length code); the position code (up to
// np lengths). Symbols below 256 are literals, the others a match of symbol - 253 bytes whose
// distance is coded as a position slot and slot - 1 extra bits.
#include "lzh/lh_core.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lzh/crc16.h"

namespace lzh::lh {
namespace {

// A table entry: symbol << 16 | subtable bits << 8 | code length. A root entry with subtable
// bits set holds the subtable's offset instead of a symbol. A length of kUnused marks a code
// that no symbol has (the code of no lengths); reaching it is damage.
constexpr std::uint32_t kUnused = 0xFF;
// What DecodeSymbol returns for such a code: above every symbol, so the literal path stays
// free of a test.
constexpr unsigned kNoSymbol = 0xFFFF;

struct Method {
  unsigned window;
  unsigned positionSymbols;  // np
  unsigned positionBits;     // the width of the position code's length count
};

Method MethodOf(std::string_view name) {
  if (name == "-lh4-") return {1u << 12, 14, 4};
  if (name == "-lh5-") return {1u << 13, 14, 4};
  if (name == "-lh6-") return {1u << 15, 16, 5};
  return {1u << 16, 17, 5};
}

// Bits most significant first. The buffer holds `count` valid bits at its top; a refill
// tops it up to at least 56. Past the packed data it reads zeros and counts them, so that
// using any of them is reported as truncation; so is a short read, once the bits before it
// are used up.
class BitReader {
 public:
  BitReader(const Member& m, Io& io, std::uint8_t* buffer)
      : io_(io),
        buffer_(buffer),
        next_(buffer),
        limit_(buffer),
        position_(m.dataOffset),
        end_(m.endOffset) {}

  void refill() {
    if (limit_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      bits_ |= __builtin_bswap64(word) >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      slowRefill();
    }
  }

  // The top n bits (1 to 32), not consumed.
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ >> (64 - n)); }
  std::uint64_t window() const { return bits_; }
  void consume(unsigned n) {
    bits_ <<= n;
    count_ -= n;
  }
  // n from 0 to 16 bits, refilling first.
  std::uint32_t get(unsigned n) {
    if (n == 0) return 0;
    if (count_ < n) refill();
    std::uint32_t v = peek(n);
    consume(n);
    return v;
  }
  unsigned available() const { return count_; }
  // Whether any of the zeros past the packed data has been used.
  bool overrun() const { return padding_ > count_; }
  // Whether the source gave fewer bytes than the member has.
  bool shortRead() const { return shortRead_; }

 private:
  void slowRefill() {
    if (position_ < end_) {
      std::size_t left = static_cast<std::size_t>(limit_ - next_);
      std::memmove(buffer_, next_, left);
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
      next_ = buffer_;
      limit_ = buffer_ + left + got;
      if (limit_ - next_ >= 8) return refill();
    }
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (next_ < limit_) {
        byte = *next_++;
      } else {
        padding_ += 8;
      }
      bits_ |= byte << (56 - count_);
      count_ += 8;
    }
  }

  Io& io_;
  std::uint8_t* buffer_;
  const std::uint8_t* next_;
  const std::uint8_t* limit_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::uint64_t padding_ = 0;
  bool shortRead_ = false;
};

// Builds the look-up table of a canonical code (shorter codes first, then by symbol) from
// its lengths. Entries no code reaches stay unused.
Fault BuildTable(std::span<const std::uint8_t> lengths, unsigned root, std::uint32_t* table) {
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
  std::fill(table, table + rootSize, kUnused);
  std::uint32_t code = 0;
  unsigned codeLength = 0;
  std::size_t subtableEnd = rootSize;
  std::uint32_t subtablePrefix = ~0u;
  std::size_t subtableAt = 0;
  unsigned subtableBits = 0;
  for (unsigned i = 0; i < used; ++i) {
    unsigned s = order[i];
    unsigned len = lengths[s];
    if (i == 0) {
      code = 0;
    } else {
      code = (code + 1) << (len - codeLength);
    }
    codeLength = len;
    std::uint32_t leaf = static_cast<std::uint32_t>(s) << 16 | len;
    if (len <= root) {
      std::size_t first = static_cast<std::size_t>(code) << (root - len);
      std::fill(table + first, table + first + (std::size_t{1} << (root - len)), leaf);
      continue;
    }
    std::uint32_t prefix = code >> (len - root);
    if (prefix != subtablePrefix) {
      // The longest code with this prefix is the last one in canonical order.
      unsigned longest = len;
      std::uint32_t c = code;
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
      std::fill(table + subtableAt, table + subtableEnd, kUnused);
      table[prefix] = static_cast<std::uint32_t>(subtableAt) << 16 | subtableBits << 8;
    }
    unsigned extra = len - root;
    std::size_t first = subtableAt + (static_cast<std::size_t>(code & ((1u << extra) - 1))
                                      << (subtableBits - extra));
    std::fill(table + first, table + first + (std::size_t{1} << (subtableBits - extra)), leaf);
  }
  return Fault::None;
}

// A code of one symbol, sent without lengths: every entry is that symbol, zero bits long.
void BuildSingle(std::uint32_t* table, unsigned root, unsigned symbol) {
  std::fill(table, table + (std::size_t{1} << root), static_cast<std::uint32_t>(symbol) << 16);
}

// One symbol, or kNoSymbol; the caller has refilled enough bits for it.
inline unsigned DecodeSymbol(BitReader& in, const std::uint32_t* table, unsigned root) {
  std::uint32_t e = table[in.peek(root)];
  if (e & 0xFF00u) {
    unsigned bits = (e >> 8) & 0xFFu;
    e = table[(e >> 16) + static_cast<std::size_t>((in.window() << root) >> (64 - bits))];
  }
  unsigned len = e & 0xFFu;
  if (len > kMaxCodeBits) [[unlikely]]
    return kNoSymbol;
  in.consume(len);
  return e >> 16;
}

// Lengths of the code-length and position codes: 3 bits, and 7 continued by a run of ones.
// After the third length of the code-length code, 2 bits say how many zero lengths follow.
Fault ReadSmallCode(BitReader& in, unsigned symbols, unsigned countBits, int skipAfter,
                    std::uint32_t* table) {
  unsigned n = in.get(countBits);
  if (n == 0) {
    unsigned symbol = in.get(countBits);
    if (symbol >= symbols) return Fault::OnlySymbolOutOfRange;
    BuildSingle(table, kSmallRoot, symbol);
    return Fault::None;
  }
  if (n > symbols) return Fault::TooManyLengths;
  std::array<std::uint8_t, kCodeLengthSymbols> lengths{};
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
  return BuildTable(std::span<const std::uint8_t>(lengths).first(symbols), kSmallRoot, table);
}

Fault ReadLiteralCode(BitReader& in, const std::uint32_t* lengthTable, std::uint32_t* table) {
  unsigned n = in.get(9);
  if (n == 0) {
    unsigned symbol = in.get(9);
    if (symbol >= kLiteralSymbols) return Fault::OnlySymbolOutOfRange;
    BuildSingle(table, kLiteralRoot, symbol);
    return Fault::None;
  }
  if (n > kLiteralSymbols) return Fault::TooManyLengths;
  std::array<std::uint8_t, kLiteralSymbols> lengths{};
  for (unsigned i = 0; i < n;) {
    in.refill();
    unsigned c = DecodeSymbol(in, lengthTable, kSmallRoot);
    if (c == kNoSymbol) return Fault::NoSuchCode;
    if (c > 2) {
      lengths[i++] = static_cast<std::uint8_t>(c - 2);
      continue;
    }
    unsigned zeros = c == 0 ? 1 : c == 1 ? in.get(4) + 3 : in.get(9) + 20;
    if (i + zeros > n) return Fault::ZerosPastEnd;
    i += zeros;
  }
  return BuildTable(lengths, kLiteralRoot, table);
}

}  // namespace

bool Handles(std::string_view method) {
  return method == "-lh0-" || method == "-lh4-" || method == "-lh5-" || method == "-lh6-" ||
         method == "-lh7-";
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

Fault Decode(Buffers& s, const Member& m, Io& io, Result& result) {
  result = Result{};
  if (m.method == "-lh0-") {
    std::uint64_t total = std::min(m.packedSize, m.originalSize);
    while (result.length < total) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - result.length));
      if (io.read(m.dataOffset + result.length, s.out, want) != want) return Fault::Truncated;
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

  auto flush = [&] {
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(pos - flushed, m.originalSize - (base + flushed)));
    const std::uint8_t* bytes = out + flushed;
    result.crc = Crc16(result.crc, std::as_bytes(std::span<const std::uint8_t>(bytes, n)));
    result.length += n;
    flushed = pos;
    return io.write(bytes, n, result.length);
  };

  while (base + pos < m.originalSize) {
    if (blockLeft == 0) {
      blockLeft = in.get(16);
      if (in.shortRead()) return Fault::Truncated;
      if (in.overrun()) return Fault::Overrun;
      if (blockLeft == 0) return Fault::EmptyBlock;
      Fault fault = ReadSmallCode(in, kCodeLengthSymbols, 5, 3, s.lengthTable);
      if (fault == Fault::None) fault = ReadLiteralCode(in, s.lengthTable, s.literalTable);
      if (fault == Fault::None) {
        fault = ReadSmallCode(in, method.positionSymbols, method.positionBits, -1, s.positionTable);
      }
      // Codes read from padding mean the data ran out, whatever they looked like.
      if (in.shortRead()) return Fault::Truncated;
      if (in.overrun()) return Fault::Overrun;
      if (fault != Fault::None) return fault;
    }
    std::size_t stop =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHistory + kBlock, m.originalSize - base));
    const std::size_t reach = std::min<std::size_t>(method.window, kHistory);
    while (pos < stop && blockLeft != 0) {
      --blockLeft;
      in.refill();
      unsigned c = DecodeSymbol(in, s.literalTable, kLiteralRoot);
      if (c < 256) {
        out[pos++] = static_cast<std::uint8_t>(c);
        continue;
      }
      unsigned slot = DecodeSymbol(in, s.positionTable, kSmallRoot);
      if ((c | slot) == kNoSymbol) [[unlikely]]
        return in.shortRead() ? Fault::Truncated : Fault::NoSuchCode;
      unsigned length = c - 253;
      std::size_t distance = slot;
      if (slot > 1) {
        unsigned extra = slot - 1;
        distance = (std::size_t{1} << extra) + in.peek(extra);
        in.consume(extra);
      }
      ++distance;
      if (distance > pos || distance > reach) [[unlikely]]
        return in.shortRead() ? Fault::Truncated : Fault::BadDistance;
      std::uint8_t* d = out + pos;
      const std::uint8_t* from = d - distance;
      if (distance >= 8) {
        std::uint8_t* e = d + length;
        do {
          std::memcpy(d, from, 8);
          d += 8;
          from += 8;
        } while (d < e);
      } else if (distance == 1) {
        std::memset(d, *from, length);
      } else {
        for (unsigned i = 0; i < length; ++i) d[i] = from[i];
      }
      pos += length;
    }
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
