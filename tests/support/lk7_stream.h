// Hand-made -lk7- data (the -lh7- of the DOS tool LHARK), since no tool here writes it: blocks
// of fixed codes (literals and lengths 8 or 9 bits, the 32 position slots 5 bits each) that
// carry whatever literals and matches a test gives, and what they decode to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/msb_bits.h"

namespace testing_support {

// A literal (length 0) or a match of `length` bytes (3 to 514) from `distance` back (1 to 65,536).
struct Lk7Token {
  std::uint8_t literal = 0;
  unsigned length = 0;
  unsigned distance = 0;
};

class Lk7Stream {
 public:
  // The packed data of `tokens`, at most `per_block` a block.
  static std::string Pack(const std::vector<Lk7Token>& tokens, std::size_t per_block = 65535) {
    Lk7Stream s;
    for (std::size_t first = 0; first < tokens.size(); first += per_block) {
      const std::size_t n = std::min(per_block, tokens.size() - first);
      s.blockHead(static_cast<unsigned>(n));
      for (std::size_t i = first; i < first + n; ++i) s.token(tokens[i]);
    }
    return s.finish();
  }

  // What `tokens` decode to.
  static std::string Unpack(const std::vector<Lk7Token>& tokens) {
    std::string out;
    for (const Lk7Token& t : tokens) {
      if (t.length == 0) {
        out += static_cast<char>(t.literal);
        continue;
      }
      const std::size_t from = out.size() - t.distance;
      for (unsigned i = 0; i < t.length; ++i) out += out[from + i];
    }
    return out;
  }

  // The symbol of a match length and its extra bits, as LHARK codes them.
  struct Coded {
    unsigned symbol;
    unsigned extraBits;
    unsigned extra;
  };
  static Coded Length(unsigned length) {
    if (length <= 10) return {length + 253, 0, 0};
    if (length == 514) return {288, 0, 0};
    for (unsigned symbol = 264; symbol < 288; ++symbol) {
      const unsigned bits = (symbol - 260) / 4;
      const unsigned base = ((4 + symbol % 4) << bits) + 3;
      if (length < base + (1u << bits)) return {symbol, bits, length - base};
    }
    return {288, 0, 0};
  }
  static Coded Distance(unsigned distance) {
    const unsigned offset = distance - 1;
    if (offset < 4) return {offset, 0, 0};
    for (unsigned slot = 4;; ++slot) {
      const unsigned bits = (slot - 2) / 2;
      const unsigned base = (2 + slot % 2) << bits;
      if (offset < base + (1u << bits)) return {slot, bits, offset - base};
    }
  }

 private:
  static constexpr unsigned kShortCodes = 223;  // symbols 0-222 take 8 bits, 223-288 take 9

  void put(unsigned count, std::uint32_t value) { bits_.put(value, count); }
  std::string finish() const { return bits_.bytes(); }

  void blockHead(unsigned symbols) {
    put(16, symbols);
    // The code-length code: lengths 8 and 9 are its symbols 10 and 11, one bit each.
    put(5, 12);
    for (int i = 0; i < 3; ++i) put(3, 0);
    put(2, 3);
    for (int i = 6; i < 10; ++i) put(3, 0);
    put(3, 1);
    put(3, 1);
    put(9, 289);
    for (unsigned s = 0; s < 289; ++s) put(1, s < kShortCodes ? 0 : 1);
    put(6, 32);
    for (int s = 0; s < 32; ++s) put(3, 5);
  }
  void symbol(unsigned s) {
    if (s < kShortCodes)
      put(8, s);
    else
      put(9, 2 * kShortCodes + (s - kShortCodes));
  }
  void token(const Lk7Token& t) {
    if (t.length == 0) return symbol(t.literal);
    const Coded length = Length(t.length);
    symbol(length.symbol);
    put(length.extraBits, length.extra);
    const Coded distance = Distance(t.distance);
    put(5, distance.symbol);
    put(distance.extraBits, distance.extra);
  }

  MsbBits bits_;
};

// Tokens that use every length symbol and every position slot: 70,000 bytes of literals from
// `seed` (so that the whole window is there), then matches of every length class at distances
// of every slot, each between two literals.
inline std::vector<Lk7Token> Lk7EveryCode(std::uint32_t seed = 1) {
  std::vector<Lk7Token> tokens;
  std::uint32_t x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(x >> 16);
  };
  for (int i = 0; i < 70000; ++i) tokens.push_back({next(), 0, 0});
  const unsigned lengths[] = {3,  4,  9,   10,  11,  12,  13,  18,  19,  34,  35,  66,
                              67, 99, 130, 131, 200, 258, 259, 386, 451, 500, 513, 514};
  const unsigned distances[] = {1,     2,     3,     4,     5,     6,     7,    8,    12,
                                16,    17,    24,    33,    48,    64,    65,   100,  128,
                                129,   200,   256,   257,   500,   1000,  2048, 4096, 8192,
                                16384, 32768, 32769, 49152, 49153, 65535, 65536};
  std::size_t k = 0;
  for (unsigned length : lengths) {
    for (unsigned distance : distances) {
      if (++k % 3 != 0 && length > 20) continue;  // every pair of the short ones, some long
      tokens.push_back({0, length, distance});
      tokens.push_back({next(), 0, 0});
    }
  }
  return tokens;
}

}  // namespace testing_support
