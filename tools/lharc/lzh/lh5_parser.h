// The encoder's parser: each chunk of the data parsed forward for the fewest bits at the prices
// the chunks before paid, over the matches the match finder reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lzh/lh5_format.h"
#include "lzh/match_finder.h"

namespace lzh {

// A chunk as parsed: its symbols, and how often each C symbol and position code occurs.
struct ParsedChunk {
  std::vector<Coded> taken;  // last symbol first
  std::array<std::uint32_t, kNc> c{};
  std::array<std::uint32_t, kMaxNp> p{};
};

// What a symbol is expected to cost, in 1/16 bits, for choosing between ways to code the data.
struct Prices {
  static constexpr std::uint32_t kScale = 16;
  std::array<std::uint32_t, kNc> c{};
  std::array<std::uint32_t, kMaxNp> p{};  // with the distance's low bits

  // From how often each symbol is expected; pWeight holds exactly the method's position codes.
  void set(std::span<const double> cWeight, std::span<const double> pWeight);
};

class Lh5Parser {
 public:
  // The data is parsed this much at a time (a second pass at the chunk's own prices gains
  // nothing).
  static constexpr std::size_t kChunk = 16384;

  explicit Lh5Parser(int windowBits);
  Lh5Parser(const Lh5Parser&) = delete;
  Lh5Parser& operator=(const Lh5Parser&) = delete;

  // Parses data[pos, pos + n), n at most kChunk, with data[pos, end) ahead of it for matches
  // (and kMatchPadding readable bytes after end) and the window before pos in the finder.
  const ParsedChunk& parse(const std::uint8_t* data, std::size_t pos, std::size_t end,
                           std::size_t n);
  // As a new parser, for the next segment; the finder is cleared by the caller.
  void reset();
  // Its match finder, which the caller primes with the window before the data, rebases when
  // the data moves and clears for the next member.
  MatchFinder& finder() { return finder_; }

 private:
  void relax(std::size_t i, std::uint32_t hereCost, std::size_t first, std::size_t last,
             std::size_t distance);
  void guessPrices(const std::uint8_t* chunk, std::size_t n);
  void takeCheapest(const std::uint8_t* chunk, std::size_t n);

  MatchFinder finder_;  // held here: the parse reaches it without a pointer
  const PositionCodes positions_;
  const std::size_t skipLength_;
  // For each position of the chunk the cheapest way found to reach it, its cost in the high
  // half and the step in the low half (length, then distance), so that keeping the cheaper of
  // two is one comparison without a branch; the prices of match lengths likewise.
  std::unique_ptr<std::uint64_t[]> reach_ =
      std::make_unique_for_overwrite<std::uint64_t[]>(kChunk + 1);
  std::array<std::uint64_t, kMaxMatch + 1> lengthStep_{};
  std::size_t missesBefore_ = 0;  // positions in a row searched in vain
  ParsedChunk chunk_;
  // The symbols of the chunks parsed so far, each chunk weighing kPriceMemory of the one after.
  std::array<double, kNc> seenC_{};
  std::array<double, kMaxNp> seenP_{};
  Prices prices_;
  bool pricesKnown_ = false;
};

}  // namespace lzh
