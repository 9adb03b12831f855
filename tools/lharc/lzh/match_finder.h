// The encoder's match finder: chains of earlier positions, one per hash of 4 bytes and one per
// hash of 8 bytes, newest first, and the newest position of each 3 bytes. It sees the encoder's
// buffer, which keeps the window before every position it is asked about.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace lzh {

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 256;
// Bytes after the data that MatchLength may read.
constexpr std::size_t kMatchPadding = kMaxMatch + 16;

// Called in the innermost loops, so always inlined. Reads up to 7 bytes beyond limit, which
// the buffer's padding holds; the first differing byte is the lowest on this byte order.
static_assert(std::endian::native == std::endian::little);
[[gnu::always_inline]] inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b,
                                                      std::size_t limit) {
  for (std::size_t n = 0; n < limit; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return std::min(limit, n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8));
  }
  return limit;
}

class MatchFinder {
 public:
  // Matching effort: the most positions looked at down the chain of 4 bytes, then down the chain of
  // 8 bytes (none: the one chain only), and a match this long ends the search. A match of more than
  // 8 bytes shares its first 8, so once one of 8 is found, or the short chain is walked as deep as
  // allowed, the search goes on down the long chain, which holds far fewer positions and so reaches
  // farther back. Measured at -lh7- on 16 MB of man pages and of libraries against one chain 64
  // deep: chains 16 and 32 deep packed 0.2% smaller and 0.06% larger in 24% and 10% less time. The
  // larger windows walk 24 and 64 deep, as deep as lets them pack on one core in less time than
  // jlha's with the parser's length taken whole (32): against 16 and 32 deep, on 24 MB of a tar of
  // /usr/include and 16 MB each of man pages and static libraries 0.15% to 0.2% smaller in 15% to
  // 25% more time; 32 and 64 deep gained under 0.05% more, and 24 and 128 deep another 0.1% on the
  // libraries but took longer than jlha on the benchmark's 50 MB. The 8 KB window of -lh5- is
  // walked far enough by one chain: the long one cost 6% more time there for 0.1%. Its search goes
  // on past a match of 32 bytes to the longest: the parser takes a long match whole, so a longer
  // one saves a symbol; on 64 MB of man pages and of shared libraries 0.47% and 0.06% smaller than
  // at 32, as fast (at 64 and 128, 0.3% and 0.45% on man pages). 48 deep, 0.06% smaller still in 3%
  // more time; 24 deep, 0.1% larger. Searching fewer positions once a match of 8 or 16 bytes is
  // found saved under 5% of the time and lost 0.2% to 0.5%. Chains cost one store to extend, so
  // every position goes into them, the inside of long matches too (a repeat of it further on finds
  // it again).
  struct Effort {
    int shortDepth;
    int longDepth;
    std::size_t niceLength;
  };
  static constexpr Effort kSmallWindow{32, 0, kMaxMatch};
  static constexpr Effort kLargeWindow{24, 64, kMaxMatch};

  explicit MatchFinder(int windowBits)
      : window_(std::size_t{1} << windowBits),
        maxDistance_(window_ - 1),
        effort_(windowBits > 13 ? kLargeWindow : kSmallWindow),
        previous_(std::make_unique_for_overwrite<std::uint16_t[]>(window_)),
        headLong_(effort_.longDepth > 0 ? std::size_t{1} << kHashBits : 0, kNone),
        previousLong_(effort_.longDepth > 0
                          ? std::make_unique_for_overwrite<std::uint16_t[]>(window_)
                          : nullptr) {}

  // Forgets every position, for the next member; data[0, end) is what the buffer held, unchanged
  // since the positions were added (every position still known lies there). A chain is only
  // entered through the heads, and a position's link is written when it is added, so cleared
  // heads leave the old chains unreachable: for a small member, clearing the heads its
  // positions used costs far less than clearing them all.
  void forget(const std::uint8_t* data, std::size_t end) {
    if (end < head3_.size()) {
      for (std::size_t p = 0; p + kMinMatch <= end; ++p) {
        head_[hash(data + p)] = kNone;
        head3_[hash3(data + p)] = kNone;
        if (!headLong_.empty() && p + kLongHashed <= end) headLong_[hashLong(data + p)] = kNone;
      }
    } else {
      std::fill(head_.begin(), head_.end(), kNone);
      std::fill(head3_.begin(), head3_.end(), kNone);
      std::fill(headLong_.begin(), headLong_.end(), kNone);
    }
  }

  // Finds the matches of data[p, end) with the window before p and adds p to the chains. Each
  // match longer than those before (so farther) is reported as found(shortest, longest,
  // distance): every length in between is usable at that distance; none longer than clamp is
  // reported. Returns the longest reported, or 0.
  template <typename Found>
  [[gnu::always_inline]] inline std::size_t find(const std::uint8_t* data, std::size_t p,
                                                 std::size_t end, std::size_t clamp, Found&& found);

  // Adds p to the chains without looking for matches: a position of the window before the data,
  // or one inside a match taken whole.
  void insert(const std::uint8_t* data, std::size_t p, std::size_t end) {
    if (p + kMinMatch > end) return;
    head3_[hash3(data + p)] = static_cast<std::int32_t>(p);
    link(data, p, end);
    if (effort_.longDepth > 0) linkLong(data, p, end);
  }

  // The buffer moved shift bytes down: positions before it are gone.
  void rebase(std::size_t shift) {
    auto moved = [shift](std::int32_t& v) {
      v = v >= static_cast<std::int32_t>(shift) ? v - static_cast<std::int32_t>(shift) : kNone;
    };
    std::for_each(head_.begin(), head_.end(), moved);
    std::for_each(head3_.begin(), head3_.end(), moved);
    std::for_each(headLong_.begin(), headLong_.end(), moved);
  }

 private:
  static constexpr int kHashBits = 15;           // the chains, by the first 4 bytes
  static constexpr int kHash3Bits = 14;          // the newest position of each 3 bytes
  static constexpr std::size_t kLongHashed = 8;  // the long chains, by the first 8 bytes
  // No position: so far back that it is out of the window from every position.
  static constexpr std::int32_t kNone = -(std::int32_t{1} << 30);

  // Whether candidate (a position or kNone) is out of the window seen from p.
  bool farther(std::size_t p, std::int32_t candidate) const {
    return p - static_cast<std::size_t>(static_cast<std::int64_t>(candidate)) > maxDistance_;
  }
  static std::uint32_t bytesAt(const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }
  static std::size_t hash(const std::uint8_t* at) {
    return (bytesAt(at) * 0x9E3779B1u) >> (32 - kHashBits);
  }
  static std::size_t hashLong(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15u) >> (64 - kHashBits));
  }
  static std::size_t hash3(const std::uint8_t* at) {
    return ((bytesAt(at) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHash3Bits);
  }

  // The position after c in its chain (links: previous_ or previousLong_), or one out of the
  // window.
  std::int32_t older(std::int32_t c, const std::uint16_t* links) const {
    const std::uint16_t step = links[static_cast<std::size_t>(c) & (window_ - 1)];
    return step != 0 ? c - step : kNone;
  }

  // Puts p at the head of chain h of heads, linked from p's slot of links; returns the position
  // that was there (or kNone). A position's slot is reused only by the one a window later, when
  // it is out of reach anyway.
  std::int32_t push(std::vector<std::int32_t>& heads, std::uint16_t* links, std::size_t h,
                    std::size_t p) {
    const std::int32_t newest = heads[h];
    links[p & (window_ - 1)] =
        farther(p, newest) ? 0 : static_cast<std::uint16_t>(p - static_cast<std::size_t>(newest));
    heads[h] = static_cast<std::int32_t>(p);
    return newest;
  }
  std::int32_t link(const std::uint8_t* data, std::size_t p, std::size_t end) {
    return p + 4 > end ? kNone : push(head_, previous_.get(), hash(data + p), p);
  }
  std::int32_t linkLong(const std::uint8_t* data, std::size_t p, std::size_t end) {
    return p + kLongHashed > end ? kNone
                                 : push(headLong_, previousLong_.get(), hashLong(data + p), p);
  }

  const std::size_t window_;
  // The decoders keep exactly one window; a distance of the whole window is legal but some
  // decoders are said to mishandle it, so stay one byte short.
  const std::size_t maxDistance_;
  const Effort effort_;
  std::vector<std::int32_t> head_ = std::vector<std::int32_t>(std::size_t{1} << kHashBits, kNone);
  std::vector<std::int32_t> head3_ = std::vector<std::int32_t>(std::size_t{1} << kHash3Bits, kNone);
  // By position modulo the window: how far back the next older one is, 0 for none. Steps of
  // 16 bits keep the chains of the largest window in half the cache, and do not move when the
  // buffer does. Not cleared: a slot is read only for a position in a chain, which wrote it.
  std::unique_ptr<std::uint16_t[]> previous_;
  // The long chains, none at an effort without them.
  std::vector<std::int32_t> headLong_;
  std::unique_ptr<std::uint16_t[]> previousLong_;
};

// Short matches far back cost more than the literals, so for 3 bytes only the newest is looked
// at; when it also begins the chain of the same 4 bytes, the chain finds it first anyway. Down
// the chains, a candidate is measured only when it agrees at the byte that would make it longer.
template <typename Found>
[[gnu::always_inline]] inline std::size_t MatchFinder::find(const std::uint8_t* data, std::size_t p,
                                                            std::size_t end, std::size_t clamp,
                                                            Found&& found) {
  const std::size_t available = std::min(kMaxMatch, end - p);
  if (available < kMinMatch) return 0;
  const std::uint8_t* ahead = data + p;
  const std::size_t h3 = hash3(ahead);
  const std::int32_t near = head3_[h3];
  head3_[h3] = static_cast<std::int32_t>(p);
  std::int32_t candidate = link(data, p, end);
  std::int32_t candidateLong = effort_.longDepth > 0 ? linkLong(data, p, end) : kNone;
  if (clamp == 0) return 0;

  std::size_t best = kMinMatch - 1, recorded = kMinMatch - 1;
  // Measures the match at c; true when it is long enough to end the search. Inlined: a call for
  // each position looked at cost 10% of the time.
  auto measure = [&](std::size_t c) __attribute__((always_inline)) {
    const std::uint8_t* there = data + c;
    if (there[best] != ahead[best]) return false;
    const std::size_t length = MatchLength(there, ahead, available);
    if (length <= best) return false;
    best = length;
    const std::size_t usable = std::min(length, clamp);
    if (usable > recorded) {
      found(recorded + 1, usable, p - c);
      recorded = usable;
    }
    return best >= effort_.niceLength;
  };
  auto result = [&] { return recorded >= kMinMatch ? recorded : 0; };

  if (near != candidate && !farther(p, near) && measure(static_cast<std::size_t>(near)))
    return result();
  // Down the short chain until a match of 8 bytes; the last position looked at there.
  std::int32_t seen = static_cast<std::int32_t>(p);
  for (int depth = effort_.shortDepth; !farther(p, candidate);
       candidate = older(candidate, previous_.get())) {
    if (depth-- == 0 || (best >= kLongHashed && effort_.longDepth > 0)) break;
    seen = candidate;
    if (measure(static_cast<std::size_t>(candidate))) return result();
  }
  // The short chain ended in the window: nothing farther shares even 4 bytes.
  if (effort_.longDepth == 0 || farther(p, candidate) || available < kLongHashed) return result();
  // The long chain from where the short one stopped: its newer positions were all looked at.
  while (!farther(p, candidateLong) && candidateLong >= seen)
    candidateLong = older(candidateLong, previousLong_.get());
  for (int depth = effort_.longDepth; depth > 0 && !farther(p, candidateLong); --depth) {
    if (measure(static_cast<std::size_t>(candidateLong))) break;
    candidateLong = older(candidateLong, previousLong_.get());
  }
  return result();
}

}  // namespace lzh
