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
void WriteLengthTable(Bits& bits, std::span<const std::uint8_t> lengths, int n, int countBits,
                      int special) {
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
  // The counts each table sends: its lengths up to the last that is not 0, and after them any
  // zero lengths a last block adds.
  int cUsed = 0, cSingle = 0, cCount = 0;
  int tUsed = 0, tSingle = 0, tCount = 0;
  int pUsed = 0, pSingle = 0, pCount = 0;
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
      tCount = TrimmedCount(tLen);
      if (tUsed >= 2 && withCodes) MakeCodes(tLen, tCode);
    }
    auto pLens = std::span<std::uint8_t>(pLen).first(pFreq.size());
    pUsed = BuildLengths(pFreq, pLens, &pSingle);
    pCount = TrimmedCount(pLens);
    if (pUsed >= 2 && withCodes) MakeCodes(pLens, pCode);
  }

  // Everything between the symbol count and the first symbol.
  template <typename Bits>
  void writeTables(Bits& bits) const {
    if (cUsed >= 2) {
      if (tUsed >= 2) {
        WriteLengthTable(bits, tLen, tCount, kTBits, 3);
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
      WriteLengthTable(bits, pLen, pCount, pBits, -1);
    } else {
      bits.put(pBits, 0);
      bits.put(pBits, static_cast<std::uint32_t>(pSingle));
    }
  }
};

// Writes a block with these codes: its count, its tables, its symbols.
void WriteCoded(BitWriter& bits, const Block& block, const BlockCode& code) {
  bits.put(16, static_cast<std::uint32_t>(block.symbols.size()));
  code.writeTables(bits);
  for (std::size_t i = 0; i < block.symbols.size(); ++i) {
    std::size_t c = block.symbols[i];
    if (code.cLen[c] != 0) bits.put(code.cLen[c], code.cCode[c]);
    if (c < 256) continue;
    std::uint32_t p = PositionCode(block.distances[i]);
    if (code.pLen[p] != 0) bits.put(code.pLen[p], code.pCode[p]);
    if (p > 1) {
      std::uint32_t d = static_cast<std::uint32_t>(block.distances[i] - 1);
      bits.put(static_cast<int>(p - 1), d & ((1u << (p - 1)) - 1));
    }
  }
}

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

void BlockWriter::write(const Block& block) {
  if (block.symbols.empty()) return;
  BlockCode code;
  code.pBits = positions_.countBits;
  code.build(block.cFreq, positions_.of(block.pFreq));
  WriteCoded(bits_, block, code);
}

namespace {

// unar 1.10 starts each code by looking at as many bits as the longest code of its table has,
// but at most 10, and fails ("Attempted to read more data than was available") when those run
// past the member's data once its buffer holds the last byte, which depends on how the bytes
// before were read. Measured on 600 members of text and binary data at -lh5-, of which 69
// failed: each had a code near the end with fewer bits from its start to the end of the last
// byte than the smaller of 10 and its table's longest code (one had 9 against 10), and none with
// as many failed, 84 of them with fewer than 10 but a longest code as short. Written so, those
// members at every method and 2,660 files of /usr at -lh5- and -lh7- all read.
constexpr int kUnarLookBits = 10;

// The unused bits the last byte must keep so that every code near the end of the block has as
// many bits from its start to the end as unar looks at: 0 when they have them at any alignment,
// 8 or more when no alignment gives them. Codes in the tables have at least the P table and a
// symbol after them, 10 bits or more.
int UnusedBitsNeeded(const Block& block, const BlockCode& code, std::size_t positionCount) {
  const auto longest = [](std::span<const std::uint8_t> lengths) {
    return std::min<int>(kUnarLookBits, *std::max_element(lengths.begin(), lengths.end()));
  };
  const int lookC = longest(code.cLen);
  const int lookP = longest(std::span<const std::uint8_t>(code.pLen).first(positionCount));
  int needed = 0;
  int after = 0;  // bits from the start of the code looked at to the end of the block
  for (std::size_t i = block.symbols.size(); i-- > 0 && after < kUnarLookBits;) {
    const std::size_t c = block.symbols[i];
    if (c >= 256) {
      const std::uint32_t p = PositionCode(block.distances[i]);
      after += p > 1 ? static_cast<int>(p - 1) : 0;
      if (code.pLen[p] != 0) {
        after += code.pLen[p];
        needed = std::max(needed, lookP - after);
      }
    }
    if (code.cLen[c] != 0) {
      after += code.cLen[c];
      needed = std::max(needed, lookC - after);
    }
  }
  return needed;
}

// Bits of a block's codes but for its tables.
std::uint64_t SymbolBits(const Block& block, const BlockCode& code, std::size_t positionCount) {
  std::uint64_t bits = 16;
  for (std::size_t s = 0; s < kNc; ++s) bits += std::uint64_t{block.cFreq[s]} * code.cLen[s];
  for (std::size_t p = 0; p < positionCount; ++p)
    bits += std::uint64_t{block.pFreq[p]} * (code.pLen[p] + (p > 1 ? p - 1 : 0));
  return bits;
}

// Zero lengths sent after a table's last length change nothing a decoder makes of it but add
// bits: 3 each in the T and P tables (up to the 19 T symbols and the method's position codes),
// in the C table (up to its 510 symbols) those of the T codes of a run of zeros. Among these,
// the fewest added bits that leave the last byte the unused bits needed; false when none does.
bool PadTables(BlockCode& code, std::uint64_t bitsBefore, int needed, std::size_t positionCount) {
  if (needed <= 0) return true;
  if (needed >= 8) return false;
  BitCounter tables;
  code.writeTables(tables);
  const std::uint64_t end = bitsBefore + tables.bits();
  const int tRoom = code.cUsed >= 2 && code.tUsed >= 2 ? kNt - code.tCount : 0;
  const int pRoom = code.pUsed >= 2 ? static_cast<int>(positionCount) - code.pCount : 0;
  // The C table's zeros as WalkCLengths sends them: one or two single zeros, a short run, a
  // run of 19 (a single zero and a run of 18), a long run; -1 where a T code is missing.
  const int cRoom = code.cUsed >= 2 ? kNc - code.cCount : 0;
  const auto runBits = [&](int zeros) {
    if (zeros > cRoom) return -1;
    int bits = 0;
    std::array<std::uint8_t, 20> none{};
    WalkCLengths(none, zeros, [&](int t, int extraBits, unsigned) {
      const int length = code.tLen[static_cast<std::size_t>(t)];
      bits = bits < 0 || length == 0 ? -1 : bits + length + extraBits;
    });
    return bits;
  };
  int best = -1, bestT = 0, bestC = 0, bestP = 0;
  for (int cZeros : {0, 1, 2, 3, 19, 20}) {
    const int cBits = runBits(cZeros);
    if (cBits < 0) continue;
    for (int tZeros = 0; tZeros <= tRoom; ++tZeros) {
      for (int pZeros = 0; pZeros <= pRoom; ++pZeros) {
        const int added = cBits + 3 * (tZeros + pZeros);
        const int unused =
            static_cast<int>((8 - (end + static_cast<std::uint64_t>(added)) % 8) % 8);
        if (unused < needed || (best >= 0 && added >= best)) continue;
        best = added, bestT = tZeros, bestC = cZeros, bestP = pZeros;
      }
    }
  }
  if (best < 0) return false;
  code.tCount += bestT;
  code.cCount += bestC;
  code.pCount += bestP;
  return true;
}

// jlha stops at the end of the data before an item that takes none (the one symbol of a
// one-symbol tree, the position of a match when one position code is used and it has no low
// bits), so with a member that ends on a byte boundary it lost the last match or literal.
// An unused second symbol makes the code of the only one 1 bit long.
BlockCode LastBlockCode(const Block& block, PositionCodes positions) {
  std::array<std::uint32_t, kNc> cFreq = block.cFreq;
  std::array<std::uint32_t, kMaxNp> pFreq = block.pFreq;
  LengthenSingle(cFreq, 0);
  if (std::any_of(block.symbols.begin(), block.symbols.end(),
                  [](std::uint16_t c) { return c >= 256; }))
    LengthenSingle(std::span<std::uint32_t>(pFreq).first(positions.count), 2);
  BlockCode code;
  code.pBits = positions.countBits;
  code.build(cFreq, positions.of(pFreq));
  return code;
}

}  // namespace

void WriteLastBlock(BitWriter& bits, const Block& block, PositionCodes positions) {
  if (block.symbols.empty()) return;
  BlockCode code = LastBlockCode(block, positions);
  const int needed = UnusedBitsNeeded(block, code, positions.count);
  const std::uint64_t before =
      static_cast<std::uint64_t>(bits.tailBits()) + SymbolBits(block, code, positions.count);
  if (block.symbols.size() == 1 || PadTables(code, before, needed, positions.count)) {
    WriteCoded(bits, block, code);
    return;
  }
  // Its last symbol then goes in a block of its own, whose codes take 1 bit each (or none, for
  // a position with low bits): as many as unar looks at.
  Block head, last;
  head.symbols.assign(block.symbols.begin(), block.symbols.end() - 1);
  head.distances.assign(block.distances.begin(), block.distances.end() - 1);
  head.cFreq = block.cFreq;
  head.pFreq = block.pFreq;
  last.symbols.push_back(block.symbols.back());
  last.distances.push_back(block.distances.back());
  const std::uint16_t c = last.symbols.back();
  --head.cFreq[c];
  ++last.cFreq[c];
  if (c >= 256) {
    const std::uint32_t p = PositionCode(last.distances.back());
    --head.pFreq[p];
    ++last.pFreq[p];
  }
  BlockCode headCode;
  headCode.pBits = positions.countBits;
  headCode.build(head.cFreq, positions.of(head.pFreq));
  WriteCoded(bits, head, headCode);
  WriteCoded(bits, last, LastBlockCode(last, positions));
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
