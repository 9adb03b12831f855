// A block is: 16 bits symbol count; the T table (code lengths of the tree that codes the C
// lengths); the C table (literals 0-255 and match lengths 3-256 as 256-509); the P table
// (position codes 0-13, 0-15 or 0-16); then the symbols, each match followed by its position
// code and the low bits of the distance. Codes are canonical Huffman codes, most significant bit
// first, at most 16 bits long; a tree with one symbol is sent as "0 entries" and that symbol,
// and its symbol then takes no bits.
#include "lzh/lh5_block_writer.h"

#include <algorithm>

#include "lzh/huffman.h"

namespace lzh {
namespace {

constexpr int kNt = 19;  // T symbols: 3 run codes, lengths 1-16
constexpr int kCBits = 9;
constexpr int kTBits = 5;

// Walks the C lengths as the T symbols that send them: 0 one zero length, 1 and 4 bits
// 3-18 zeros, 2 and 9 bits 20 or more zeros, n+2 a length n.
template <typename Emit>
void WalkCLengths(std::span<const std::uint8_t> lengths, int n, Emit emit) {
  for (int i = 0; i < n;) {
    int length = lengths[static_cast<std::size_t>(i++)];
    if (length != 0) {
      emit(length + 2, 0, 0u);
      continue;
    }
    int zeros = 1;
    while (i < n && lengths[static_cast<std::size_t>(i)] == 0) ++i, ++zeros;
    if (zeros <= 2) {
      for (int k = 0; k < zeros; ++k) emit(0, 0, 0u);
    } else if (zeros <= 18) {
      emit(1, 4, static_cast<unsigned>(zeros - 3));
    } else if (zeros == 19) {
      emit(0, 0, 0u);
      emit(1, 4, 15u);
    } else {
      emit(2, kCBits, static_cast<unsigned>(zeros - 20));
    }
  }
}

int TrimmedCount(std::span<const std::uint8_t> lengths) {
  int n = static_cast<int>(lengths.size());
  while (n > 0 && lengths[static_cast<std::size_t>(n - 1)] == 0) --n;
  return n;
}

// A T or P table: the count, then each length in 3 bits, 7 and up as 7 followed by one 1 bit
// per step above 7 and a 0. In the T table the third length is followed by 2 bits saying how
// many of the next three lengths are zero and skipped.
template <typename Bits>
void WriteLengthTable(Bits& bits, std::span<const std::uint8_t> lengths, int countBits,
                      int special) {
  int n = TrimmedCount(lengths);
  bits.put(countBits, static_cast<std::uint32_t>(n));
  for (int i = 0; i < n;) {
    int length = lengths[static_cast<std::size_t>(i++)];
    if (length < 7)
      bits.put(3, static_cast<std::uint32_t>(length));
    else
      bits.put(length - 3, (std::uint32_t{1} << (length - 3)) - 2);
    if (i == special) {
      int zeros = 0;
      while (zeros < 3 && i < n && lengths[static_cast<std::size_t>(i)] == 0) ++i, ++zeros;
      bits.put(2, static_cast<std::uint32_t>(zeros));
    }
  }
}

// Counts the bits a block's tables would take, to compare ways of splitting blocks.
class BitCounter {
 public:
  void put(int count, std::uint32_t) { bits_ += static_cast<std::uint64_t>(count); }
  std::uint64_t bits() const { return bits_; }

 private:
  std::uint64_t bits_ = 0;
};

// The codes of one block and the tables that send them.
struct BlockCode {
  std::array<std::uint8_t, kNc> cLen{};
  std::array<std::uint16_t, kNc> cCode{};
  std::array<std::uint8_t, kMaxNp> pLen{};
  std::array<std::uint16_t, kMaxNp> pCode{};
  std::array<std::uint8_t, kNt> tLen{};
  std::array<std::uint16_t, kNt> tCode{};
  int cUsed = 0, cSingle = 0, cCount = 0;
  int tUsed = 0, tSingle = 0;
  int pUsed = 0, pSingle = 0;
  int pBits = 4;  // the width of the P table's count

  // pFreq holds exactly the method's position codes. Without codes, only the lengths are made:
  // enough to count the bits.
  void build(std::span<const std::uint32_t> cFreq, std::span<const std::uint32_t> pFreq,
             bool withCodes = true) {
    cUsed = BuildLengths(cFreq, cLen, &cSingle);
    if (cUsed >= 2) {
      if (withCodes) MakeCodes(cLen, cCode);
      cCount = TrimmedCount(cLen);
      std::array<std::uint32_t, kNt> tFreq{};
      WalkCLengths(cLen, cCount,
                   [&](int t, int, unsigned) { ++tFreq[static_cast<std::size_t>(t)]; });
      tUsed = BuildLengths(tFreq, tLen, &tSingle);
      if (tUsed >= 2 && withCodes) MakeCodes(tLen, tCode);
    }
    auto pLens = std::span<std::uint8_t>(pLen).first(pFreq.size());
    pUsed = BuildLengths(pFreq, pLens, &pSingle);
    if (pUsed >= 2 && withCodes) MakeCodes(pLens, pCode);
  }

  // Everything between the symbol count and the first symbol.
  template <typename Bits>
  void writeTables(Bits& bits) const {
    if (cUsed >= 2) {
      if (tUsed >= 2) {
        WriteLengthTable(bits, tLen, kTBits, 3);
      } else {
        bits.put(kTBits, 0);
        bits.put(kTBits, static_cast<std::uint32_t>(tSingle));
      }
      bits.put(kCBits, static_cast<std::uint32_t>(cCount));
      WalkCLengths(cLen, cCount, [&](int t, int extraBits, unsigned extra) {
        auto ts = static_cast<std::size_t>(t);
        if (tLen[ts] != 0) bits.put(tLen[ts], tCode[ts]);
        if (extraBits != 0) bits.put(extraBits, extra);
      });
    } else {
      bits.put(kTBits, 0);
      bits.put(kTBits, 0);
      bits.put(kCBits, 0);
      bits.put(kCBits, static_cast<std::uint32_t>(cSingle));
    }
    if (pUsed >= 2) {
      WriteLengthTable(bits, pLen, pBits, -1);
    } else {
      bits.put(pBits, 0);
      bits.put(pBits, static_cast<std::uint32_t>(pSingle));
    }
  }
};

// When freq uses only one symbol (one below limit, if limit is not 0), gives another one a count
// so that the code has two symbols of 1 bit.
void LengthenSingle(std::span<std::uint32_t> freq, std::size_t limit) {
  const auto used = std::count_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f != 0; });
  if (used != 1) return;
  const auto only = static_cast<std::size_t>(
      std::find_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f != 0; }) -
      freq.begin());
  if (limit != 0 && only >= limit) return;
  freq[only == 0 ? 1 : 0] = 1;
}

}  // namespace

std::uint64_t BlockBits(std::span<const std::uint32_t> cFreq, std::span<const std::uint32_t> pFreq,
                        int pBits) {
  BlockCode code;
  code.pBits = pBits;
  code.build(cFreq, pFreq, false);
  BitCounter counter;
  code.writeTables(counter);
  std::uint64_t bits = 16 + counter.bits();
  for (std::size_t s = 0; s < cFreq.size(); ++s) bits += std::uint64_t{cFreq[s]} * code.cLen[s];
  for (std::size_t s = 0; s < pFreq.size(); ++s) bits += std::uint64_t{pFreq[s]} * code.pLen[s];
  return bits;
}

BlockWriter::BlockWriter(PositionCodes positions)
    : positions_(positions),
      out_([this](std::span<const std::byte> bytes) {
        packed_.insert(packed_.end(), bytes.begin(), bytes.end());
      }),
      bits_(out_) {}

// jlha stops at the end of the data before an item that takes none (the one symbol of a
// one-symbol tree, the position of a match when one position code is used and it has no low
// bits), so with a member that ends on a byte boundary it lost the last match or literal.
// An unused second symbol makes the code of the only one 1 bit long.
void BlockWriter::write(const Block& block, bool endsMember) {
  if (block.symbols.empty()) return;
  std::array<std::uint32_t, kNc> cFreq = block.cFreq;
  std::array<std::uint32_t, kMaxNp> pFreq = block.pFreq;
  if (endsMember) {
    LengthenSingle(cFreq, 0);
    if (std::any_of(block.symbols.begin(), block.symbols.end(),
                    [](std::uint16_t c) { return c >= 256; }))
      LengthenSingle(std::span<std::uint32_t>(pFreq).first(positions_.count), 2);
  }
  BlockCode code;
  code.pBits = positions_.countBits;
  code.build(cFreq, positions_.of(pFreq));
  bits_.put(16, static_cast<std::uint32_t>(block.symbols.size()));
  code.writeTables(bits_);
  for (std::size_t i = 0; i < block.symbols.size(); ++i) {
    std::size_t c = block.symbols[i];
    if (code.cLen[c] != 0) bits_.put(code.cLen[c], code.cCode[c]);
    if (c < 256) continue;
    std::uint32_t p = PositionCode(block.distances[i]);
    if (code.pLen[p] != 0) bits_.put(code.pLen[p], code.pCode[p]);
    if (p > 1) {
      std::uint32_t d = static_cast<std::uint32_t>(block.distances[i] - 1);
      bits_.put(static_cast<int>(p - 1), d & ((1u << (p - 1)) - 1));
    }
  }
}

void BlockWriter::finish() {
  tailBits_ = bits_.tailBits();
  bits_.finish();
}

void BlockWriter::reset() {
  packed_.clear();
  bits_.reset();
}

}  // namespace lzh
