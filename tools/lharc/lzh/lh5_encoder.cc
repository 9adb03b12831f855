// The -lh5-, -lh6- and -lh7- encoder: hash-chain match finding over the 8, 32 or 64 KB window,
// a parse of each chunk for the fewest bits at estimated prices, chunks joined into blocks while
// that is cheaper. The three methods differ only in the window and so in the position codes.
// A block is: 16 bits symbol count; the T table (code lengths of the tree
// that codes the C lengths); the C table (literals 0-255 and match lengths 3-256 as 256-509);
// the P table (position codes 0-13, 0-15 or 0-16); then the symbols, each match followed by its
// position code and the low bits of the distance. Codes are canonical Huffman codes, most
// significant bit first, at most 16 bits long; a tree with one symbol is sent as "0 entries" and
// that symbol, and its symbol then takes no bits.
#include "lzh/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "lzh/huffman.h"
#include "lzh/match_finder.h"

namespace lzh {
namespace {

constexpr int kMaxWindowBits = 16;
constexpr std::size_t kLookahead = kMaxMatch + 1;
// Room for two of the largest windows, a chunk and its lookahead, so that a slide always frees
// a whole window.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

constexpr int kNc = 256 + kMaxMatch - kMinMatch + 1;  // 510 C symbols
constexpr int kNt = 19;                               // T symbols: 3 run codes, lengths 1-16
constexpr int kMaxNp = kMaxWindowBits + 1;            // position codes: window bits + 1
constexpr int kCBits = 9;
constexpr int kTBits = 5;

// Matching effort (the finder's depth and nice length beside), measured on text, logs, records
// and code: a match this long is taken without searching its inside, which only goes into the
// finder (smaller or larger chunks and prices from two chunks each gained under 0.2%). -lh5-,
// the default, stops at 11, so that it packs text on one core at least as fast as gzip -6: on
// 16 MB of man pages and of libraries about 25% faster than at 16 for 0.4% and 0.1% more (at
// 12, 0.28% and 0.05% smaller than at 11 but 7% to 10% slower, a little behind gzip -6 on man
// pages). The larger windows are chosen for size and stop at 64: with the finder's deeper
// chains for them, on 64 MB of man pages and of libraries -lh7- packs 1.8% and 0.5% smaller
// than at 16, in about twice the time (still less than jlha's at -lh7-). After kMissesToThin
// positions in a row without a match only one in kThinning + 1 is searched.
constexpr std::size_t kSkipLength = 64;
constexpr std::size_t kSmallWindowSkipLength = 11;
constexpr std::size_t kMissesToThin = 256;
constexpr std::size_t kThinning = 7;
// The data is parsed a chunk at a time at the prices the chunk before paid (a second pass at
// the chunk's own prices gains nothing); a block is one or more chunks, up to the most
// symbols its count can say.
constexpr std::size_t kChunk = 16384;
constexpr std::size_t kMaxBlockSymbols = 65535;
// A member is coded in segments of this many bytes, each on its own (its match finder primed
// with the window before it, its blocks ending with it), so that segments can be coded on
// several cores at once and joined bit for bit. The boundaries depend on the data only, so the
// bytes do not depend on the number of threads. Measured on 20 MB of man pages and of shared
// libraries: a boundary costs under 200 bytes (prices guessed again, a block cut), at most
// 0.07% of the packed size.
constexpr std::size_t kSegment = std::size_t{1} << 20;
// The last segment is at least this long, else it goes with the one before. Its blocks end with
// the member, and jlha loses some very short last blocks (one byte, one run) that follow another
// segment: it reads a 1 MB and 1 byte member of text to its first 1 MB about one time in ten.
constexpr std::size_t kLastSegmentAtLeast = std::size_t{1} << 16;

}  // namespace

// Codes go out most significant bit first; whole 32-bit words leave the accumulator at once.
class BitWriter {
 public:
  explicit BitWriter(ByteSink& sink) : sink_(sink) {}
  // count is at most 16 and value has no bits above it.
  void put(int count, std::uint32_t value) {
    accumulator_ = (accumulator_ << count) | value;
    pending_ += count;
    if (pending_ < 32) return;
    pending_ -= 32;
    auto word = static_cast<std::uint32_t>(accumulator_ >> pending_);
    for (int k = 0; k < 4; ++k)
      buffer_[used_ + static_cast<std::size_t>(k)] = static_cast<std::byte>(word >> (24 - 8 * k));
    used_ += 4;
    if (used_ >= kFlushAt) flush();
  }
  void finish() {
    while (pending_ >= 8) {
      pending_ -= 8;
      buffer_[used_++] = static_cast<std::byte>(accumulator_ >> pending_);
    }
    if (pending_ > 0) buffer_[used_++] = static_cast<std::byte>(accumulator_ << (8 - pending_));
    pending_ = 0;
    flush();
  }
  // Appends a bit string another writer made: its bytes, of which the last holds only tailBits
  // bits (all 8 when tailBits is 0).
  void append(std::span<const std::byte> bytes, int tailBits) {
    std::size_t whole = bytes.size() - (tailBits != 0 ? 1 : 0);
    std::size_t i = 0;
    for (; i + 2 <= whole; i += 2)
      put(16, (std::to_integer<std::uint32_t>(bytes[i]) << 8) |
                  std::to_integer<std::uint32_t>(bytes[i + 1]));
    if (i < whole) put(8, std::to_integer<std::uint32_t>(bytes[i]));
    if (tailBits != 0)
      put(tailBits, std::to_integer<std::uint32_t>(bytes.back()) >> (8 - tailBits));
  }
  // The bits in the last byte finish() writes, 0 for all 8.
  int tailBits() const { return pending_ % 8; }
  std::uint64_t written() const { return written_ + used_; }
  void reset() {
    used_ = 0;
    accumulator_ = 0;
    pending_ = 0;
    written_ = 0;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void flush() {
    if (used_ == 0) return;
    written_ += used_;
    sink_(std::span<const std::byte>(buffer_.data(), used_));
    used_ = 0;
  }
  ByteSink& sink_;
  std::array<std::byte, kFlushAt + 8> buffer_;
  std::size_t used_ = 0;
  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
  std::uint64_t written_ = 0;
};

namespace {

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

std::uint32_t PositionCode(std::size_t distance) {
  std::uint32_t d = static_cast<std::uint32_t>(distance - 1);
  return d == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(d));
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
  int pBits = 4;  // the width of the P table's count: 4 for -lh5-, 5 for the larger windows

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

// Bits of a block with these frequencies, but for the distances' low bits, which do not depend
// on how the blocks are cut.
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

// What a symbol is expected to cost, in 1/16 bits, for choosing between ways to code the data.
constexpr std::uint32_t kPriceScale = 16;
struct Prices {
  std::array<std::uint32_t, kNc> c{};
  std::array<std::uint32_t, kMaxNp> p{};  // with the distance's low bits

  static void FromFreq(std::span<const std::uint32_t> freq, std::span<std::uint32_t> price) {
    double total = 0;
    for (auto f : freq) total += f;
    total += 1;
    for (std::size_t s = 0; s < freq.size(); ++s) {
      double f = freq[s] > 0 ? freq[s] : 1.0;
      double bits = std::clamp(std::log2(total / f), 1.0, 18.0);
      price[s] = static_cast<std::uint32_t>(bits * kPriceScale + 0.5);
    }
  }
  void set(std::span<const std::uint32_t> cFreq, std::span<const std::uint32_t> pFreq) {
    FromFreq(cFreq, c);
    FromFreq(pFreq, p);
    for (std::size_t code = 2; code < pFreq.size(); ++code)
      p[code] += static_cast<std::uint32_t>(code - 1) * kPriceScale;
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

// A C symbol and, for a match, its distance.
struct Coded {
  std::uint16_t symbol;
  std::uint16_t distance;
};

}  // namespace

struct Lh5Encoder::Coder {
  explicit Coder(PackMethod method)
      : windowBits(method == PackMethod::Lh7   ? 16
                   : method == PackMethod::Lh6 ? 15
                                               : 13),
        window(std::size_t{1} << windowBits),
        finder(windowBits),
        np(static_cast<std::size_t>(windowBits) + 1),
        pBits(method == PackMethod::Lh5 ? 4 : 5),
        skipLength(method == PackMethod::Lh5 ? kSmallWindowSkipLength : kSkipLength),
        out([this](std::span<const std::byte> bytes) {
          packed.insert(packed.end(), bytes.begin(), bytes.end());
        }),
        bits(out) {
    symbols.reserve(kMaxBlockSymbols);
    distances.reserve(kMaxBlockSymbols);
    taken.reserve(kChunk);
  }

  const int windowBits;
  const std::size_t window;
  MatchFinder finder;
  const std::size_t np;  // position codes in use
  const int pBits;
  const std::size_t skipLength;
  // The segment's bit string, the last byte holding tailBits bits (0: all 8).
  std::vector<std::byte> packed;
  int tailBits = 0;
  ByteSink out;
  BitWriter bits;
  // Not cleared: every byte is written before it is read, so a small member touches only the
  // pages it uses.
  std::unique_ptr<std::uint8_t[]> buffer =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize + kMatchPadding);
  std::size_t pos = 0;
  std::size_t end = 0;
  std::size_t primed = 0;  // positions before this are the window before the segment

  // The chunk being parsed: for each position the cheapest way found to reach it, its cost in
  // the high half and the step in the low half (length, then distance), so that keeping the
  // cheaper of two is one comparison without a branch; the prices of match lengths likewise;
  // the parse taken.
  std::unique_ptr<std::uint64_t[]> reach =
      std::make_unique_for_overwrite<std::uint64_t[]>(kChunk + 1);
  std::array<std::uint64_t, kMaxMatch + 1> lengthStep{};
  std::size_t missesBefore = 0;  // positions in a row searched in vain
  std::vector<Coded> taken;
  std::array<std::uint32_t, kNc> chunkC{};
  std::array<std::uint32_t, kMaxNp> chunkP{};
  Prices prices;
  bool pricesKnown = false;

  // The block not yet written and what it would take.
  std::vector<std::uint16_t> symbols;
  std::vector<std::uint16_t> distances;
  std::array<std::uint32_t, kNc> cFreq{};
  std::array<std::uint32_t, kMaxNp> pFreq{};
  std::uint64_t blockBits = 0;

  // The method's position codes of a table sized for the largest window.
  std::span<const std::uint32_t> positions(const std::array<std::uint32_t, kMaxNp>& freq) const {
    return std::span<const std::uint32_t>(freq).first(np);
  }

  // The steps from position i with lengths first to last and this distance.
  void relax(std::size_t i, std::uint32_t hereCost, std::size_t first, std::size_t last,
             std::size_t distance) {
    std::uint64_t base = (std::uint64_t{hereCost + prices.p[PositionCode(distance)]} << 32) |
                         (std::uint64_t{distance} << 16);
    for (std::size_t length = first; length <= last; ++length)
      reach[i + length] = std::min(reach[i + length], base + lengthStep[length]);
  }

  // Prices before anything is known: literals as often as they occur in the chunk, short
  // matches likelier than long ones.
  void guessPrices(std::size_t n) {
    std::array<std::uint32_t, kNc> c{};
    std::array<std::uint32_t, kMaxNp> p{};
    for (std::size_t i = 0; i < n; ++i) ++c[buffer[pos + i]];
    for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l)
      c[256 + l - kMinMatch] = static_cast<std::uint32_t>(n / (8 * (l - 2) * (l - 2)));
    p.fill(static_cast<std::uint32_t>(n / 64 + 1));
    prices.set(c, std::span<const std::uint32_t>(p).first(np));
  }

  // Takes the cheapest way to the end of the chunk, last symbol first, into taken, chunkC and
  // chunkP.
  void takeCheapest(std::size_t n) {
    taken.clear();
    chunkC.fill(0);
    chunkP.fill(0);
    for (std::size_t i = n; i > 0;) {
      auto length = static_cast<std::uint16_t>(reach[i] & 0xFFFF);
      auto distance = static_cast<std::uint16_t>((reach[i] >> 16) & 0xFFFF);
      i -= length;
      if (length < kMinMatch) {
        taken.push_back({buffer[pos + i], 0});
        ++chunkC[buffer[pos + i]];
      } else {
        auto symbol = static_cast<std::uint16_t>(256 + length - kMinMatch);
        taken.push_back({symbol, distance});
        ++chunkC[symbol];
        ++chunkP[PositionCode(distance)];
      }
    }
  }

  // Parses the next n bytes and adds them to the block, or starts a new block with them,
  // whichever is cheaper.
  void codeChunk(std::size_t n) {
    // Forward over the chunk: each position is reached as cheaply as the steps to it so far
    // allow before its own steps are tried.
    if (!pricesKnown) guessPrices(n);
    for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l)
      lengthStep[l] = (std::uint64_t{prices.c[256 + l - kMinMatch]} << 32) | l;
    std::fill(reach.get() + 1, reach.get() + n + 1, ~std::uint64_t{0});
    reach[0] = 0;
    std::size_t misses = missesBefore;
    for (std::size_t i = 0; i < n; ++i) {
      auto hereCost = static_cast<std::uint32_t>(reach[i] >> 32);
      reach[i + 1] =
          std::min(reach[i + 1], (std::uint64_t{hereCost + prices.c[buffer[pos + i]]} << 32) | 1);
      if (misses >= kMissesToThin && (i & kThinning) != 0) {
        // Data without matches is likely to go on so: look at only some of its positions.
        ++misses;
        continue;
      }
      std::size_t longest =
          finder.find(buffer.get(), pos + i, end, n - i,
                      [&](std::size_t first, std::size_t last, std::size_t distance) {
                        relax(i, hereCost, first, last, distance);
                      });
      misses = longest > 0 ? 0 : misses + 1;
      if (longest < skipLength) continue;
      // A match this long is taken as it is: its inside is only added to the finder, and the
      // parse goes on from its end, which it reaches.
      for (std::size_t k = 1; k < longest; ++k) finder.insert(buffer.get(), pos + i + k, end);
      i += longest - 1;
    }
    missesBefore = misses;
    takeCheapest(n);

    std::uint64_t alone = BlockBits(chunkC, positions(chunkP), pBits);
    bool join = !symbols.empty() && symbols.size() + taken.size() <= kMaxBlockSymbols;
    std::array<std::uint32_t, kNc> joinedC;
    std::array<std::uint32_t, kMaxNp> joinedP{};
    std::uint64_t joined = 0;
    if (join) {
      for (std::size_t s = 0; s < kNc; ++s) joinedC[s] = cFreq[s] + chunkC[s];
      for (std::size_t s = 0; s < np; ++s) joinedP[s] = pFreq[s] + chunkP[s];
      joined = BlockBits(joinedC, positions(joinedP), pBits);
      join = joined <= blockBits + alone;
    }
    if (join) {
      cFreq = joinedC;
      pFreq = joinedP;
      blockBits = joined;
    } else {
      flushBlock();
      cFreq = chunkC;
      pFreq = chunkP;
      blockBits = alone;
    }
    for (auto step = taken.rbegin(); step != taken.rend(); ++step) {
      symbols.push_back(step->symbol);
      distances.push_back(step->distance);
    }
    prices.set(chunkC, positions(chunkP));
    pricesKnown = true;
    pos += n;
  }

  void slide() {
    std::size_t shift = (pos - window) / window * window;
    if (shift == 0) return;
    std::memmove(buffer.get(), buffer.get() + shift, end - shift);
    pos -= shift;
    end -= shift;
    primed -= std::min(primed, shift);
    finder.rebase(shift);
  }

  // Codes whole chunks while a chunk and the lookahead after it are buffered, or everything.
  // The window before the segment is only added to the match finder, with all its positions.
  void process(bool final) {
    while (end > pos) {
      std::size_t available = end - pos;
      if (pos < primed) {
        if (!final && end < primed + kLookahead) break;
        for (; pos < primed; ++pos) finder.insert(buffer.get(), pos, end);
        continue;
      }
      if (!final && available < kChunk + kLookahead) break;
      codeChunk(std::min(kChunk, available));
    }
  }

  // Codes data on its own, its matches reaching back into before (the window before it), into
  // packed and tailBits.
  void code(std::span<const std::byte> before, std::span<const std::byte> data, bool endsMember) {
    reset();
    primed = before.size();
    feed(before);
    feed(data);
    // The last positions' searches look at the byte after the data: the same zero whatever the
    // buffer held before.
    std::memset(buffer.get() + end, 0, kMatchPadding);
    process(true);
    flushBlock(endsMember);
    tailBits = bits.tailBits();
    bits.finish();
  }

  void feed(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      if (end == kBufferSize) slide();
      std::size_t n = std::min(bytes.size(), kBufferSize - end);
      std::memcpy(buffer.get() + end, bytes.data(), n);
      end += n;
      bytes = bytes.subspan(n);
      process(false);
    }
  }

  // Back to the state of a new coder but for memory that nothing reads before writing it.
  void reset() {
    finder.forget(buffer.get(), end);
    packed.clear();
    bits.reset();
    pos = end = primed = 0;
    missesBefore = 0;
    pricesKnown = false;
    symbols.clear();
    distances.clear();
    cFreq.fill(0);
    pFreq.fill(0);
    blockBits = 0;
  }

  // The last block of a member codes every symbol and every position in at least one bit.
  // jlha stops at the end of the data before an item that takes none (the one symbol of a
  // one-symbol tree, the position of a match when one position code is used and it has no low
  // bits), so with a member that ends on a byte boundary it lost the last match or literal.
  // An unused second symbol makes the code of the only one 1 bit long.
  void flushBlock(bool endsMember = false) {
    if (symbols.empty()) return;
    if (endsMember) {
      LengthenSingle(cFreq, 0);
      if (std::any_of(symbols.begin(), symbols.end(), [](std::uint16_t c) { return c >= 256; }))
        LengthenSingle(std::span<std::uint32_t>(pFreq).first(np), 2);
    }
    BlockCode code;
    code.pBits = pBits;
    code.build(cFreq, positions(pFreq));
    bits.put(16, static_cast<std::uint32_t>(symbols.size()));
    code.writeTables(bits);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      std::size_t c = symbols[i];
      if (code.cLen[c] != 0) bits.put(code.cLen[c], code.cCode[c]);
      if (c < 256) continue;
      std::uint32_t p = PositionCode(distances[i]);
      if (code.pLen[p] != 0) bits.put(code.pLen[p], code.pCode[p]);
      if (p > 1) {
        std::uint32_t d = static_cast<std::uint32_t>(distances[i] - 1);
        bits.put(static_cast<int>(p - 1), d & ((1u << (p - 1)) - 1));
      }
    }
    symbols.clear();
    distances.clear();
    cFreq.fill(0);
    pFreq.fill(0);
  }
};

// A segment to code: the window before it, then its data; then its bit string.
struct Lh5Encoder::Segment {
  std::vector<std::byte> bytes;
  std::size_t before = 0;
  std::vector<std::byte> packed;
  int tailBits = 0;
  bool endsMember = false;  // set each time it is handed to a coder
  std::exception_ptr failure;
  WorkPool::Task task;

  void codeWith(Coder& coder) {
    try {
      auto all = std::span<const std::byte>(bytes);
      coder.code(all.first(before), all.subspan(before), endsMember);
      packed.swap(coder.packed);
      tailBits = coder.tailBits;
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

Lh5Encoder::Lh5Encoder(ByteSink out, PackMethod method, unsigned threads)
    : method_(method),
      threads_(std::max(1u, threads)),
      window_(std::size_t{1} << (method == PackMethod::Lh7   ? 16
                                 : method == PackMethod::Lh6 ? 15
                                                             : 13)),
      out_(std::make_unique<ByteSink>(std::move(out))),
      bits_(std::make_unique<BitWriter>(*out_)),
      coder_(std::make_unique<Coder>(method)),
      current_(std::make_unique<Segment>()) {}

Lh5Encoder::Lh5Encoder(ByteSink out, PackMethod method, WorkPool& pool)
    : Lh5Encoder(std::move(out), method, static_cast<unsigned>(pool.threads())) {
  pool_ = &pool;
}

Lh5Encoder::~Lh5Encoder() {
  drain();
}

void Lh5Encoder::reset(ByteSink out) {
  drain();
  *out_ = std::move(out);
  bits_->reset();
  current_->bytes.clear();
  current_->before = 0;
  finished_ = false;
}

void Lh5Encoder::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    Segment& segment = *current_;
    std::size_t room = segment.before + kSegment + kLastSegmentAtLeast - segment.bytes.size();
    std::size_t n = std::min(bytes.size(), room);
    segment.bytes.insert(segment.bytes.end(), bytes.begin(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (n == room) startSegment(kSegment, false);
  }
}

void Lh5Encoder::finish() {
  if (finished_) return;
  finished_ = true;
  if (current_->bytes.size() > current_->before) {
    if (inFlight_.empty()) {
      current_->endsMember = true;
      current_->codeWith(*coder_);
      append(*current_);
    } else {
      startSegment(current_->bytes.size() - current_->before, true);
    }
  }
  while (!inFlight_.empty()) collectOldest();
  bits_->finish();
}

std::uint64_t Lh5Encoder::packedBytes() const {
  return bits_->written();
}

// Hands the first length bytes of the segment to a thread (or codes them here with one thread)
// and begins the next with the window they reach back into and the bytes after them.
void Lh5Encoder::startSegment(std::size_t length, bool endsMember) {
  current_->endsMember = endsMember;
  std::unique_ptr<Segment> next;
  if (spare_.empty()) {
    next = std::make_unique<Segment>();
  } else {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  auto& full = current_->bytes;
  const auto cut = full.begin() + static_cast<std::ptrdiff_t>(current_->before + length);
  std::size_t keep = std::min(window_, current_->before + length);
  next->bytes.assign(cut - static_cast<std::ptrdiff_t>(keep), full.end());
  next->before = keep;
  full.erase(cut, full.end());
  if (threads_ == 1) {
    current_->codeWith(*coder_);
    append(*current_);
    spare_.push_back(std::move(current_));
  } else {
    if (!pool_) {
      ownPool_ = std::make_unique<WorkPool>(threads_);
      pool_ = ownPool_.get();
    }
    if (poolCoders_.size() != pool_->threads()) poolCoders_.resize(pool_->threads());
    // Enough segments ahead to keep every thread busy while the oldest is joined.
    if (inFlight_.size() >= 2 * threads_) collectOldest();
    Segment* segment = current_.get();
    // Each thread's coder is touched by that thread only.
    segment->task.run = [this, segment](std::size_t thread) {
      auto& coder = poolCoders_[thread];
      if (!coder) coder = std::make_unique<Coder>(method_);
      segment->codeWith(*coder);
    };
    pool_->submit(segment->task);
    inFlight_.push_back(std::move(current_));
  }
  current_ = std::move(next);
}

void Lh5Encoder::collectOldest() {
  std::unique_ptr<Segment> oldest = std::move(inFlight_.front());
  inFlight_.pop_front();
  pool_->wait(oldest->task);
  spare_.push_back(std::move(oldest));
  append(*spare_.back());
}

void Lh5Encoder::append(Segment& segment) {
  if (segment.failure) std::rethrow_exception(std::exchange(segment.failure, nullptr));
  bits_->append(segment.packed, segment.tailBits);
}

// Waits for the segments still being coded, as when a member is given up half-way.
void Lh5Encoder::drain() {
  for (auto& segment : inFlight_) {
    pool_->wait(segment->task);
    segment->failure = nullptr;
    spare_.push_back(std::move(segment));
  }
  inFlight_.clear();
}

}  // namespace lzh
