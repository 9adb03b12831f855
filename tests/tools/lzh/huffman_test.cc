// The length-limited Huffman builder on its own: no code longer than the limit, a complete code
// (Kraft sum exactly one), the cheapest lengths against an exhaustive search on small cases,
// and canonical codes that form a prefix code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lzh/huffman.h"

namespace lzh_test {
namespace {

using Freq = std::vector<std::uint32_t>;
using Lengths = std::vector<std::uint8_t>;

Lengths Build(const Freq& freq, int maxLength, int* used = nullptr) {
  Lengths lengths(freq.size());
  int single = -1;
  int n = lzh::BuildLengths(freq, lengths, &single, maxLength);
  if (used) *used = n;
  return lengths;
}

// The Kraft sum scaled by 2^32: exactly 2^32 for a complete code.
std::uint64_t Kraft(const Lengths& lengths) {
  std::uint64_t sum = 0;
  for (auto l : lengths)
    if (l != 0) sum += std::uint64_t{1} << (32 - l);
  return sum;
}

std::uint64_t Cost(const Freq& freq, const Lengths& lengths) {
  std::uint64_t bits = 0;
  for (std::size_t s = 0; s < freq.size(); ++s) bits += std::uint64_t{freq[s]} * lengths[s];
  return bits;
}

// The cheapest cost of any complete code with lengths 1..maxLength, by trying them all.
std::uint64_t CheapestByTrying(const Freq& freq, int maxLength) {
  std::vector<std::size_t> present;
  for (std::size_t s = 0; s < freq.size(); ++s)
    if (freq[s] > 0) present.push_back(s);
  Lengths lengths(freq.size(), 0);
  std::uint64_t best = ~std::uint64_t{0};
  auto walk = [&](auto& self, std::size_t k) -> void {
    if (k == present.size()) {
      if (Kraft(lengths) == (std::uint64_t{1} << 32)) best = std::min(best, Cost(freq, lengths));
      return;
    }
    for (int l = 1; l <= maxLength; ++l) {
      lengths[present[k]] = static_cast<std::uint8_t>(l);
      self(self, k + 1);
    }
    lengths[present[k]] = 0;
  };
  walk(walk, 0);
  return best;
}

// Frequencies that grow as the Fibonacci numbers: the unlimited code of n symbols is n - 1 deep.
Freq Fibonacci(std::size_t n) {
  Freq freq;
  for (std::uint32_t a = 1, b = 1; freq.size() < n; b = a + b, a = b - a) freq.push_back(a);
  return freq;
}

TEST(Huffman, KnownSmallCodes) {
  const struct Case {
    const char* name;
    Freq freq;
    int maxLength;
    Lengths expected;
  } cases[] = {
      {"two", {5, 9}, 16, {1, 1}},
      {"halving", {8, 4, 2, 1, 1}, 16, {1, 2, 3, 4, 4}},
      {"equal four", {3, 3, 3, 3}, 16, {2, 2, 2, 2}},
      {"absent symbols keep 0", {0, 7, 0, 1, 1}, 16, {0, 1, 0, 2, 2}},
      {"halving limited to 3", {8, 4, 2, 1, 1}, 3, {1, 3, 3, 3, 3}},
      {"eight at the limit", {1, 1, 1, 1, 1, 1, 1, 100}, 3, {3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(c.freq, c.maxLength), c.expected) << c.name;
  }
}

TEST(Huffman, OneSymbolIsSentAlone) {
  Freq freq(19, 0);
  freq[7] = 42;
  Lengths lengths(freq.size());
  int single = -1;
  EXPECT_EQ(lzh::BuildLengths(freq, lengths, &single), 1);
  EXPECT_EQ(single, 7);
  EXPECT_EQ(lengths, Lengths(19, 0));
}

// Small alphabets at small limits, where the plain code is too deep: the limited lengths are
// as cheap as the cheapest found by trying every assignment.
TEST(Huffman, LimitedLengthsAreTheCheapest) {
  std::mt19937 generator(15);
  for (int round = 0; round < 60; ++round) {
    std::size_t n = 3 + generator() % 5;
    int maxLength = 3 + static_cast<int>(generator() % 3);
    Freq freq = round % 2 == 0 ? Fibonacci(n) : Freq(n);
    if (round % 2 != 0)
      for (auto& f : freq)
        f = static_cast<std::uint32_t>(1 + generator() % (1u << (generator() % 12)));
    std::shuffle(freq.begin(), freq.end(), generator);
    if (n > (std::size_t{1} << maxLength)) continue;
    Lengths lengths = Build(freq, maxLength);
    SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " limit " << maxLength);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), maxLength);
    EXPECT_EQ(Kraft(lengths), std::uint64_t{1} << 32);
    EXPECT_EQ(Cost(freq, lengths), CheapestByTrying(freq, maxLength));
  }
}

// Alphabets the size of the format's trees, with frequencies that would need codes far deeper
// than 16 bits: every code at most 16 bits, the code complete.
TEST(Huffman, LargeTreesStayWithinSixteenBits) {
  std::mt19937 generator(16);
  for (std::size_t n : {19u, 40u, 300u, 510u}) {
    for (int shape = 0; shape < 3; ++shape) {
      Freq freq = Fibonacci(std::min<std::size_t>(n, 45));
      freq.resize(n, 1);
      if (shape == 1)
        for (auto& f : freq) f = static_cast<std::uint32_t>(1 + generator() % 1000);
      if (shape == 2)
        for (std::size_t s = 0; s < n; ++s) freq[s] = s < 2 ? 4000000000u : 1;
      std::shuffle(freq.begin(), freq.end(), generator);
      int used = 0;
      Lengths lengths = Build(freq, lzh::kMaxCodeLength, &used);
      SCOPED_TRACE(testing::Message() << "n " << n << " shape " << shape);
      EXPECT_EQ(used, static_cast<int>(n));
      EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), lzh::kMaxCodeLength);
      EXPECT_GE(*std::min_element(lengths.begin(), lengths.end()), 1);
      EXPECT_EQ(Kraft(lengths), std::uint64_t{1} << 32);
    }
  }
}

// The canonical codes of any complete lengths: no code is a prefix of another, and codes of one
// length ascend with the symbol.
TEST(Huffman, CanonicalCodesArePrefixFree) {
  Freq freq = Fibonacci(30);
  freq.resize(60, 3);
  Lengths lengths = Build(freq, lzh::kMaxCodeLength);
  std::vector<std::uint16_t> codes(freq.size());
  lzh::MakeCodes(lengths, codes);
  for (std::size_t a = 0; a < freq.size(); ++a) {
    for (std::size_t b = 0; b < freq.size(); ++b) {
      if (a == b || lengths[a] > lengths[b]) continue;
      const unsigned prefix = codes[b] >> (lengths[b] - lengths[a]);
      EXPECT_FALSE(prefix == codes[a]) << a << " is a prefix of " << b;
      if (lengths[a] == lengths[b] && a < b) {
        EXPECT_LT(codes[a], codes[b]);
      }
    }
  }
}

}  // namespace
}  // namespace lzh_test
