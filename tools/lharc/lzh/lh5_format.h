// What the -lh5-, -lh6- and -lh7- encoder's parts agree on: the C symbols (literals 0-255,
// match lengths 3-256 as 256-509), a distance's position code, the codes of a method's window.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lzh/match_finder.h"

namespace lzh {

inline constexpr int kMaxWindowBits = 16;
inline constexpr int kNc = 256 + kMaxMatch - kMinMatch + 1;  // 510 C symbols
inline constexpr int kMaxNp = kMaxWindowBits + 1;            // position codes: window bits + 1

// The position code of a distance: how many bits distance - 1 has; the bits below its highest
// follow the code.
inline std::uint32_t PositionCode(std::size_t distance) {
  std::uint32_t d = static_cast<std::uint32_t>(distance - 1);
  return d == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(d));
}

// A method's position codes: window bits + 1 of them, and the width of the P table's count that
// says how many a block sends (4 bits for -lh5-, 5 for the larger windows).
struct PositionCodes {
  explicit PositionCodes(int windowBits)
      : count(static_cast<std::size_t>(windowBits) + 1),
        countBits(static_cast<int>(std::bit_width(count))) {}
  // The method's codes of a table sized for the largest window.
  std::span<const std::uint32_t> of(const std::array<std::uint32_t, kMaxNp>& freq) const {
    return std::span<const std::uint32_t>(freq).first(count);
  }
  std::size_t count;
  int countBits;
};

// A C symbol and, for a match, its distance.
struct Coded {
  std::uint16_t symbol;
  std::uint16_t distance;
};

}  // namespace lzh
