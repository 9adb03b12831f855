// The parser: forward over a chunk, each position reached as cheaply as the steps to it so far
// allow before its own steps are tried; then the cheapest way to the chunk's end, taken back.
#include "lzh/lh5_parser.h"

#include <algorithm>
#include <cmath>

namespace lzh {
namespace {

// Matching effort (the finder's depth and nice length beside), measured on text, logs, records and
// code: a match this long is taken without searching its inside, which only goes into the finder
// (smaller or larger chunks each gained under 0.2%). -lh5-, the default, stops at 11, so that it
// packs text on one core at least as fast as gzip -6: on 16 MB of man pages and of libraries about
// 25% faster than at 16 for 0.4% and 0.1% more (at 12, 0.28% and 0.05% smaller than at 11 but 7% to
// 10% slower, a little behind gzip -6 on man pages). With the finder going on to the longest match,
// on 64 MB of man pages and of shared libraries, at 12 0.12% and 0.06% smaller in 5% more time, at
// 14 0.3% and 0.15% in 15% more; searching the last one or two positions inside a match taken whole
// (from where a match may reach past its end) 0.16% to 0.2% and 0.06% to 0.07% smaller in 6% to 11%
// more time, and walking only 4 deep inside it lost more than it saved. Neither is affordable
// there: -lh5- is as fast as gzip -6 on man pages. All lengths relaxed and chains 256 deep, 1.2%
// and 0.6% smaller in nearly 4 times the time. The larger windows, with the finder's deeper chains
// for them, stop at 32, so that on one core -lh6- and -lh7- pack in less time than jlha's of the
// same method: every position searched reports each length up to its longest match, and the
// positions inside a match taken whole are not searched, so the time grows with this length. At
// -lh7- on one core (best of 3 on a shared machine), on 24 MB of a tar of /usr/include, 16 MB of
// man pages and 16 MB of static libraries, against jlha's archives of 3818084, 2901634 and 5466293
// bytes in 1.81, 1.44 and 2.01 s: with chains 16 and 32 deep and the last chunk's prices
// alone, 4.4%, 3.9% and 3.7% smaller in 0.58, 0.54 and 0.50 times jlha's time; with chains 24 and
// 64 deep and the prices remembering the chunks before, 4.9%, 4.2% and 4.0% smaller in 0.68, 0.60
// and 0.59 times its time, and on the benchmark's 50 MB 3.0% smaller in 0.86 times. At
// 40, 5.3%, 4.3% and 4.1% smaller in 0.8, 0.6 and 0.7 times jlha's time, but the benchmark's
// 48-byte records, whose matches are mostly 36 to 48 bytes long, took six times as long (the whole
// benchmark 1.3 times jlha's time); at 36, 0.03% to 0.3% smaller than at 32 in 7% to 15% more time.
// A shorter nice length for the finder saved no time and lost size, and relaxing only the shortest
// and the longest lengths of a match saved none either. After kMissesToThin positions in a row
// without a match only one in kThinning + 1 is searched.
constexpr std::size_t kSkipLength = 32;
constexpr std::size_t kSmallWindowSkipLength = 11;
constexpr std::size_t kMissesToThin = 256;
constexpr std::size_t kThinning = 7;
// A chunk's prices come from the symbols of the chunks before it, each weighing this much of
// the one after: for the larger windows on the real data above 0.1% to 0.3% smaller than from
// the last chunk's alone (0.8 and 0.9 alike: their tables change slowly), as fast, though 1.2%
// larger on the benchmark's records. At -lh5- on 64 MB of man pages and of shared libraries,
// 0.035% and 0.01% smaller, as fast (0.5 and 0.9 alike). A second parse of each chunk at the
// prices of its own first parse (the matches kept from the first) gained 0.03% and 0.09% there
// in a fifth more time; two more, nothing more.
constexpr double kPriceMemory = 0.8;

void PricesFromFreq(std::span<const double> freq, std::span<std::uint32_t> price) {
  double total = 0;
  for (auto f : freq) total += f;
  total += 1;
  for (std::size_t s = 0; s < freq.size(); ++s) {
    double f = freq[s] > 0 ? freq[s] : 1.0;
    double bits = std::clamp(std::log2(total / f), 1.0, 18.0);
    price[s] = static_cast<std::uint32_t>(bits * Prices::kScale + 0.5);
  }
}

}  // namespace

void Prices::set(std::span<const double> cWeight, std::span<const double> pWeight) {
  PricesFromFreq(cWeight, c);
  PricesFromFreq(pWeight, p);
  for (std::size_t code = 2; code < pWeight.size(); ++code)
    p[code] += static_cast<std::uint32_t>(code - 1) * kScale;
}

Lh5Parser::Lh5Parser(int windowBits)
    : finder_(windowBits),
      positions_(windowBits),
      skipLength_(windowBits > 13 ? kSkipLength : kSmallWindowSkipLength) {
  chunk_.taken.reserve(kChunk);
}

// The steps from position i with lengths first to last and this distance. Inlined into the
// finder's report, as the finder is into the parse: it runs for every match found.
[[gnu::always_inline]] inline void Lh5Parser::relax(std::size_t i, std::uint32_t hereCost,
                                                    std::size_t first, std::size_t last,
                                                    std::size_t distance) {
  std::uint64_t base = (std::uint64_t{hereCost + prices_.p[PositionCode(distance)]} << 32) |
                       (std::uint64_t{distance} << 16);
  for (std::size_t length = first; length <= last; ++length)
    reach_[i + length] = std::min(reach_[i + length], base + lengthStep_[length]);
}

// Prices before anything is known: literals as often as they occur in the chunk, short
// matches likelier than long ones.
void Lh5Parser::guessPrices(const std::uint8_t* chunk, std::size_t n) {
  std::array<double, kNc> c{};
  std::array<double, kMaxNp> p{};
  for (std::size_t i = 0; i < n; ++i) ++c[chunk[i]];
  for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l)
    c[256 + l - kMinMatch] = static_cast<double>(n / (8 * (l - 2) * (l - 2)));
  p.fill(static_cast<double>(n / 64 + 1));
  prices_.set(c, std::span<const double>(p).first(positions_.count));
}

// Takes the cheapest way to the end of the chunk, last symbol first.
void Lh5Parser::takeCheapest(const std::uint8_t* chunk, std::size_t n) {
  chunk_.taken.clear();
  chunk_.c.fill(0);
  chunk_.p.fill(0);
  for (std::size_t i = n; i > 0;) {
    auto length = static_cast<std::uint16_t>(reach_[i] & 0xFFFF);
    auto distance = static_cast<std::uint16_t>((reach_[i] >> 16) & 0xFFFF);
    i -= length;
    if (length < kMinMatch) {
      chunk_.taken.push_back({chunk[i], 0});
      ++chunk_.c[chunk[i]];
    } else {
      auto symbol = static_cast<std::uint16_t>(256 + length - kMinMatch);
      chunk_.taken.push_back({symbol, distance});
      ++chunk_.c[symbol];
      ++chunk_.p[PositionCode(distance)];
    }
  }
}

const ParsedChunk& Lh5Parser::parse(const std::uint8_t* data, std::size_t pos, std::size_t end,
                                    std::size_t n) {
  const std::uint8_t* chunk = data + pos;
  if (!pricesKnown_) guessPrices(chunk, n);
  for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l)
    lengthStep_[l] = (std::uint64_t{prices_.c[256 + l - kMinMatch]} << 32) | l;
  std::fill(reach_.get() + 1, reach_.get() + n + 1, ~std::uint64_t{0});
  reach_[0] = 0;
  std::size_t misses = missesBefore_;
  for (std::size_t i = 0; i < n; ++i) {
    auto hereCost = static_cast<std::uint32_t>(reach_[i] >> 32);
    reach_[i + 1] =
        std::min(reach_[i + 1], (std::uint64_t{hereCost + prices_.c[chunk[i]]} << 32) | 1);
    if (misses >= kMissesToThin && (i & kThinning) != 0) {
      // Data without matches is likely to go on so: look at only some of its positions.
      ++misses;
      continue;
    }
    std::size_t longest = finder_.find(
        data, pos + i, end, n - i, [&](std::size_t first, std::size_t last, std::size_t distance) {
          relax(i, hereCost, first, last, distance);
        });
    misses = longest > 0 ? 0 : misses + 1;
    if (longest < skipLength_) continue;
    // A match this long is taken as it is: its inside is only added to the finder, and the
    // parse goes on from its end, which it reaches.
    for (std::size_t k = 1; k < longest; ++k) finder_.insert(data, pos + i + k, end);
    i += longest - 1;
  }
  missesBefore_ = misses;
  takeCheapest(chunk, n);
  const double memory = pricesKnown_ ? kPriceMemory : 0.0;
  for (std::size_t s = 0; s < kNc; ++s) seenC_[s] = seenC_[s] * memory + chunk_.c[s];
  for (std::size_t s = 0; s < kMaxNp; ++s) seenP_[s] = seenP_[s] * memory + chunk_.p[s];
  prices_.set(seenC_, std::span<const double>(seenP_).first(positions_.count));
  pricesKnown_ = true;
  return chunk_;
}

void Lh5Parser::reset() {
  missesBefore_ = 0;
  pricesKnown_ = false;
}

}  // namespace lzh
