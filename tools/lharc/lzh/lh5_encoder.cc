// The -lh5- encoder. A block is: 16 bits symbol count; the T table (code lengths of the tree
// that codes the C lengths); the C table (literals 0-255 and match lengths 3-256 as 256-509);
// the P table (position codes 0-13); then the symbols, each match followed by its position
// code and the low bits of the distance. Codes are canonical Huffman codes, most significant
// bit first, at most 16 bits long; a tree with one symbol is sent as "0 entries" and that
// symbol, and its symbol then takes no bits.
#include "lzh/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace lzh {
namespace {

constexpr int kWindowBits = 13;
constexpr std::size_t kWindow = std::size_t{1} << kWindowBits;
// The decoders keep exactly one window; a distance of the whole window is legal but some
// decoders are said to mishandle it, so stay one byte short.
constexpr std::size_t kMaxDistance = kWindow - 1;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 256;
constexpr std::size_t kLookahead = kMaxMatch + 1;
constexpr std::size_t kBufferSize = std::size_t{1} << 17;
constexpr std::size_t kPadding = kMaxMatch + 16;
constexpr int kHashBits = 15;

constexpr int kNc = 256 + kMaxMatch - kMinMatch + 1;  // 510 C symbols
constexpr int kNt = 19;                               // T symbols: 3 run codes, lengths 1-16
constexpr int kNp = kWindowBits + 1;                  // 14 position codes
constexpr int kCBits = 9;
constexpr int kTBits = 5;
constexpr int kPBits = 4;
constexpr int kMaxCodeLength = 16;

// Matching effort, as in the usual lazy-matching encoders.
constexpr std::size_t kGoodLength = 32;   // a previous match this long: search less
constexpr std::size_t kMaxLazy = 128;     // a previous match this long: do not look for better
constexpr std::size_t kNiceLength = 256;  // a match this long: stop searching
constexpr int kMaxChain = 1024;
// Small blocks follow the data's changes; their tables cost little.
constexpr std::size_t kBlockSymbols = 16384;

class BitWriter {
 public:
  explicit BitWriter(ByteSink& sink) : sink_(sink) { buffer_.reserve(kFlushAt + 16); }
  void put(int count, std::uint32_t value) {
    accumulator_ = (accumulator_ << count) | value;
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      buffer_.push_back(static_cast<std::byte>((accumulator_ >> pending_) & 0xFF));
    }
    if (buffer_.size() >= kFlushAt) flush();
  }
  void finish() {
    if (pending_ > 0) put(8 - pending_, 0);
    flush();
  }
  std::uint64_t written() const { return written_ + buffer_.size(); }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void flush() {
    if (buffer_.empty()) return;
    written_ += buffer_.size();
    sink_(buffer_);
    buffer_.clear();
  }
  ByteSink& sink_;
  std::vector<std::byte> buffer_;
  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
  std::uint64_t written_ = 0;
};

// Code lengths of at most kMaxCodeLength bits for the symbols of freq; returns how many
// symbols occur. With one symbol its length stays 0: the caller sends it as a single-symbol tree.
int BuildLengths(std::span<const std::uint32_t> freq, std::span<std::uint8_t> lengths,
                 int* single) {
  std::fill(lengths.begin(), lengths.end(), 0);
  std::vector<int> used;
  for (int s = 0; s < static_cast<int>(freq.size()); ++s)
    if (freq[static_cast<std::size_t>(s)] > 0) used.push_back(s);
  *single = used.empty() ? 0 : used[0];
  if (used.size() < 2) return static_cast<int>(used.size());
  std::stable_sort(used.begin(), used.end(), [&](int a, int b) {
    return freq[static_cast<std::size_t>(a)] < freq[static_cast<std::size_t>(b)];
  });

  // Huffman by two queues: leaves in ascending weight, then internal nodes as they are made.
  std::size_t n = used.size();
  std::vector<std::uint64_t> weight(2 * n);
  std::vector<std::size_t> parent(2 * n, 0);
  for (std::size_t i = 0; i < n; ++i) weight[i] = freq[static_cast<std::size_t>(used[i])];
  std::size_t leaf = 0, inner = n, made = n;
  auto take = [&]() {
    if (leaf < n && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (made < 2 * n - 1) {
    std::size_t a = take(), b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  std::vector<int> depth(2 * n - 1, 0);
  std::array<int, 64> count{};
  for (std::size_t i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  for (std::size_t i = 0; i < n; ++i) ++count[static_cast<std::size_t>(std::min(depth[i], 63))];

  // Too deep: fold into the limit, then restore the Kraft sum by moving leaves up, each move
  // splitting a shorter leaf into two one level deeper.
  for (int l = kMaxCodeLength + 1; l < 64; ++l) {
    count[kMaxCodeLength] += count[static_cast<std::size_t>(l)];
    count[static_cast<std::size_t>(l)] = 0;
  }
  std::uint64_t kraft = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l)
    kraft += static_cast<std::uint64_t>(count[static_cast<std::size_t>(l)]) << (kMaxCodeLength - l);
  while (kraft > (std::uint64_t{1} << kMaxCodeLength)) {
    --count[kMaxCodeLength];
    for (int l = kMaxCodeLength - 1; l > 0; --l) {
      if (count[static_cast<std::size_t>(l)] > 0) {
        --count[static_cast<std::size_t>(l)];
        count[static_cast<std::size_t>(l + 1)] += 2;
        break;
      }
    }
    --kraft;
  }
  // Shortest codes to the most frequent symbols.
  std::size_t next = n;
  for (int l = 1; l <= kMaxCodeLength; ++l)
    for (int k = 0; k < count[static_cast<std::size_t>(l)]; ++k)
      lengths[static_cast<std::size_t>(used[--next])] = static_cast<std::uint8_t>(l);
  return static_cast<int>(n);
}

void MakeCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<unsigned, kMaxCodeLength + 2> count{}, next{};
  for (auto l : lengths) ++count[l];
  count[0] = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l)
    next[static_cast<std::size_t>(l + 1)] =
        (next[static_cast<std::size_t>(l)] + count[static_cast<std::size_t>(l)]) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
}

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
void WriteLengthTable(BitWriter& bits, std::span<const std::uint8_t> lengths, int countBits,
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

std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

struct Lh5Encoder::State {
  explicit State(ByteSink sink) : out(std::move(sink)), bits(out) {}

  ByteSink out;
  BitWriter bits;
  std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kBufferSize + kPadding, 0);
  std::vector<std::int32_t> head = std::vector<std::int32_t>(std::size_t{1} << kHashBits, -1);
  std::vector<std::int32_t> prev = std::vector<std::int32_t>(kWindow, -1);
  std::size_t pos = 0;
  std::size_t end = 0;
  std::size_t matchLength = kMinMatch - 1;
  std::size_t matchDistance = 0;
  bool matchAvailable = false;
  bool finished = false;

  std::vector<std::uint16_t> symbols;
  std::vector<std::uint16_t> distances;
  std::array<std::uint32_t, kNc> cFreq{};
  std::array<std::uint32_t, kNp> pFreq{};

  std::size_t hashAt(std::size_t p) const {
    std::uint32_t v =
        window[p] | (std::uint32_t{window[p + 1]} << 8) | (std::uint32_t{window[p + 2]} << 16);
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }

  // Links p into its chain; returns the previous head, -1 for none.
  std::int32_t insert(std::size_t p) {
    if (p + kMinMatch > end) return -1;
    std::size_t h = hashAt(p);
    std::int32_t before = head[h];
    prev[p & (kWindow - 1)] = before;
    head[h] = static_cast<std::int32_t>(p);
    return before;
  }

  std::size_t findMatch(std::size_t p, std::int32_t candidate, std::size_t best,
                        std::size_t* distance) {
    std::size_t limit = std::min(kMaxMatch, end - p);
    if (limit < kMinMatch) return 0;
    int chain = best >= kGoodLength ? kMaxChain / 4 : kMaxChain;
    std::size_t found = 0;
    const std::uint8_t* here = window.data() + p;
    while (candidate >= 0 && chain-- > 0) {
      std::size_t c = static_cast<std::size_t>(candidate);
      if (p - c > kMaxDistance) break;
      const std::uint8_t* there = window.data() + c;
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        std::size_t length = MatchLength(there, here, limit);
        if (length > best) {
          best = length;
          found = length;
          *distance = p - c;
          if (length >= kNiceLength || length == limit) break;
        }
      }
      candidate = prev[c & (kWindow - 1)];
    }
    return found;
  }

  void literal(std::uint8_t c) {
    symbols.push_back(c);
    distances.push_back(0);
    ++cFreq[c];
    if (symbols.size() == kBlockSymbols) flushBlock();
  }

  void match(std::size_t length, std::size_t distance) {
    auto code = static_cast<std::uint16_t>(length - kMinMatch + 256);
    symbols.push_back(code);
    distances.push_back(static_cast<std::uint16_t>(distance));
    ++cFreq[code];
    ++pFreq[PositionCode(distance)];
    if (symbols.size() == kBlockSymbols) flushBlock();
  }

  void slide() {
    std::size_t shift = (pos - kWindow) / kWindow * kWindow;
    if (shift == 0) return;
    std::memmove(window.data(), window.data() + shift, end - shift);
    pos -= shift;
    end -= shift;
    auto rebase = [shift](std::int32_t& v) {
      v = v >= static_cast<std::int32_t>(shift) ? v - static_cast<std::int32_t>(shift) : -1;
    };
    std::for_each(head.begin(), head.end(), rebase);
    std::for_each(prev.begin(), prev.end(), rebase);
  }

  // Lazy matching: a match found at p is sent only if the match at p + 1 is no longer.
  void process(bool final) {
    std::size_t limit = final ? end : (end > kLookahead ? end - kLookahead : 0);
    while (pos < limit) {
      std::int32_t candidate = insert(pos);
      std::size_t prevLength = matchLength;
      std::size_t prevDistance = matchDistance;
      matchLength = kMinMatch - 1;
      if (candidate >= 0 && prevLength < kMaxLazy) {
        std::size_t distance = 0;
        std::size_t length = findMatch(pos, candidate, prevLength, &distance);
        if (length > prevLength) {
          matchLength = length;
          matchDistance = distance;
        }
      }
      if (prevLength >= kMinMatch && matchLength <= prevLength) {
        match(prevLength, prevDistance);
        std::size_t stop = pos - 1 + prevLength;
        for (std::size_t p = pos + 1; p < stop; ++p) insert(p);
        pos = stop;
        matchAvailable = false;
        matchLength = kMinMatch - 1;
      } else if (matchAvailable) {
        literal(window[pos - 1]);
        ++pos;
      } else {
        matchAvailable = true;
        ++pos;
      }
    }
  }

  void flushBlock() {
    if (symbols.empty()) return;
    std::array<std::uint8_t, kNc> cLen{};
    std::array<std::uint16_t, kNc> cCode{};
    std::array<std::uint8_t, kNp> pLen{};
    std::array<std::uint16_t, kNp> pCode{};
    int single = 0;
    bits.put(16, static_cast<std::uint32_t>(symbols.size()));
    if (BuildLengths(cFreq, cLen, &single) >= 2) {
      MakeCodes(cLen, cCode);
      int n = TrimmedCount(cLen);
      std::array<std::uint32_t, kNt> tFreq{};
      WalkCLengths(cLen, n, [&](int t, int, unsigned) { ++tFreq[static_cast<std::size_t>(t)]; });
      std::array<std::uint8_t, kNt> tLen{};
      std::array<std::uint16_t, kNt> tCode{};
      int tSingle = 0;
      if (BuildLengths(tFreq, tLen, &tSingle) >= 2) {
        MakeCodes(tLen, tCode);
        WriteLengthTable(bits, tLen, kTBits, 3);
      } else {
        bits.put(kTBits, 0);
        bits.put(kTBits, static_cast<std::uint32_t>(tSingle));
      }
      bits.put(kCBits, static_cast<std::uint32_t>(n));
      WalkCLengths(cLen, n, [&](int t, int extraBits, unsigned extra) {
        auto ts = static_cast<std::size_t>(t);
        if (tLen[ts] != 0) bits.put(tLen[ts], tCode[ts]);
        if (extraBits != 0) bits.put(extraBits, extra);
      });
    } else {
      bits.put(kTBits, 0);
      bits.put(kTBits, 0);
      bits.put(kCBits, 0);
      bits.put(kCBits, static_cast<std::uint32_t>(single));
    }
    int pSingle = 0;
    if (BuildLengths(pFreq, pLen, &pSingle) >= 2) {
      MakeCodes(pLen, pCode);
      WriteLengthTable(bits, pLen, kPBits, -1);
    } else {
      bits.put(kPBits, 0);
      bits.put(kPBits, static_cast<std::uint32_t>(pSingle));
    }
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      std::size_t c = symbols[i];
      if (cLen[c] != 0) bits.put(cLen[c], cCode[c]);
      if (c < 256) continue;
      std::uint32_t p = PositionCode(distances[i]);
      if (pLen[p] != 0) bits.put(pLen[p], pCode[p]);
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

Lh5Encoder::Lh5Encoder(ByteSink out) : state_(std::make_unique<State>(std::move(out))) {
  state_->symbols.reserve(kBlockSymbols);
  state_->distances.reserve(kBlockSymbols);
}

Lh5Encoder::~Lh5Encoder() = default;

void Lh5Encoder::write(std::span<const std::byte> bytes) {
  State& s = *state_;
  while (!bytes.empty()) {
    if (s.end == kBufferSize) s.slide();
    std::size_t n = std::min(bytes.size(), kBufferSize - s.end);
    std::memcpy(s.window.data() + s.end, bytes.data(), n);
    s.end += n;
    bytes = bytes.subspan(n);
    s.process(false);
  }
}

void Lh5Encoder::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  s.process(true);
  if (s.matchAvailable) s.literal(s.window[s.pos - 1]);
  s.flushBlock();
  s.bits.finish();
}

std::uint64_t Lh5Encoder::packedBytes() const {
  return state_->bits.written();
}

}  // namespace lzh
