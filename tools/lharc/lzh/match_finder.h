// The encoder's match finder: binary trees of earlier positions, one per hash of 4 bytes,
// ordered by the bytes that follow, and the newest position of each 3 bytes. It sees the
// encoder's buffer, which keeps the window before every position it is asked about.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // Matching effort, measured on text, logs, records and code: the most steps down a tree; a
  // match this long ends the search.
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kNiceLength = 32;

  explicit MatchFinder(int windowBits)
      : window_(std::size_t{1} << windowBits),
        maxDistance_(window_ - 1),
        son_(2 * window_, kNone) {}

  // Forgets every position, for the next member; data[0, end) is what the buffer held, unchanged
  // since the positions were added (every position still known lies there). A tree is only
  // entered through the heads, and a position's children are written when it is added, so
  // cleared heads leave the old trees unreachable: for a small member, clearing the heads its
  // positions used costs far less than clearing them all.
  void forget(const std::uint8_t* data, std::size_t end) {
    if (end < head3_.size()) {
      for (std::size_t p = 0; p + kMinMatch <= end; ++p) {
        head_[hash(data + p)] = kNone;
        head3_[hash3(data + p)] = kNone;
      }
    } else {
      std::fill(head_.begin(), head_.end(), kNone);
      std::fill(head3_.begin(), head3_.end(), kNone);
    }
  }

  // Finds the matches of data[p, end) with the window before p and
  // adds p to the trees. Each match longer than those before (so farther) is reported as
  // found(shortest, longest, distance): every length in between is usable at that distance;
  // none longer than clamp is reported. Returns the longest reported, or 0.
  template <typename Found>
  [[gnu::always_inline]] inline std::size_t find(const std::uint8_t* data, std::size_t p,
                                                 std::size_t end, std::size_t clamp, Found&& found);

  // Adds p to the trees without looking for matches: a position of the window before the data,
  // or one inside a match taken whole that later matches should still find.
  void insert(const std::uint8_t* data, std::size_t p, std::size_t end) {
    find(data, p, end, 0, [](std::size_t, std::size_t, std::size_t) {});
  }

  // Remembers p only as the newest of its 3 bytes: a position inside a match taken whole.
  void skip(const std::uint8_t* data, std::size_t p, std::size_t end) {
    if (p + kMinMatch <= end) head3_[hash3(data + p)] = static_cast<std::int32_t>(p);
  }

  // The buffer moved shift bytes down: positions before it are gone.
  void rebase(std::size_t shift) {
    auto moved = [shift](std::int32_t& v) {
      v = v >= static_cast<std::int32_t>(shift) ? v - static_cast<std::int32_t>(shift) : kNone;
    };
    std::for_each(head_.begin(), head_.end(), moved);
    std::for_each(head3_.begin(), head3_.end(), moved);
    std::for_each(son_.begin(), son_.end(), moved);
  }

 private:
  static constexpr int kHashBits = 15;   // the trees, by the first 4 bytes
  static constexpr int kHash3Bits = 14;  // the newest position of each 3 bytes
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
  static std::size_t hash3(const std::uint8_t* at) {
    return ((bytesAt(at) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHash3Bits);
  }

  const std::size_t window_;
  // The decoders keep exactly one window; a distance of the whole window is legal but some
  // decoders are said to mishandle it, so stay one byte short.
  const std::size_t maxDistance_;
  std::vector<std::int32_t> head_ = std::vector<std::int32_t>(std::size_t{1} << kHashBits, kNone);
  std::vector<std::int32_t> head3_ = std::vector<std::int32_t>(std::size_t{1} << kHash3Bits, kNone);
  std::vector<std::int32_t> son_;
};

// Walking down a tree from the newest position, each step learns how long a prefix is shared,
// and p takes the place of the root, its subtrees split at p. Short matches far back cost more
// than the literals, so for 3 bytes only the newest is looked at; when it is also the newest of
// the same 4 bytes, the tree finds it first anyway.
template <typename Found>
[[gnu::always_inline]] inline std::size_t MatchFinder::find(const std::uint8_t* data, std::size_t p,
                                                            std::size_t end, std::size_t clamp,
                                                            Found&& found) {
  std::size_t available = std::min(kMaxMatch, end - p);
  if (available < kMinMatch) return 0;
  std::size_t limit = std::min(kNiceLength, available);
  const std::uint8_t* ahead = data + p;
  std::size_t h = hash(ahead);
  std::int32_t candidate = head_[h];
  head_[h] = static_cast<std::int32_t>(p);
  // link[1] is where the next node smaller than p goes, link[0] the next larger; shared[]
  // how long a prefix p shares with the nodes there. Which way to go is data, not branches.
  std::int32_t* link[2] = {&son_[2 * (p & (window_ - 1)) + 1], &son_[2 * (p & (window_ - 1))]};
  std::size_t shared[2] = {0, 0};
  std::size_t best = kMinMatch - 1, recorded = kMinMatch - 1;

  std::size_t h3 = hash3(ahead);
  std::int32_t near = head3_[h3];
  head3_[h3] = static_cast<std::int32_t>(p);
  if (near != candidate && !farther(p, near)) {
    auto c = static_cast<std::size_t>(near);
    std::size_t length = std::min(MatchLength(data + c, ahead, available), clamp);
    if (length >= kMinMatch) {
      found(kMinMatch, length, p - c);
      recorded = length;
    }
  }
  for (int depth = kMaxDepth;; --depth) {
    if (farther(p, candidate) || depth == 0) {
      *link[0] = *link[1] = kNone;
      break;
    }
    auto c = static_cast<std::size_t>(candidate);
    std::int32_t* children = &son_[2 * (c & (window_ - 1))];
    const std::uint8_t* there = data + c;
    std::size_t known = std::min(shared[0], shared[1]);
    std::size_t length = known + MatchLength(there + known, ahead + known, limit - known);
    if (length > best) {
      best = length;
      if (length == limit)
        length += MatchLength(there + length, ahead + length, available - length);
      std::size_t usable = std::min(length, clamp);
      // The tree's order is only kept up to limit bytes; check the prefix it vouched for.
      if (usable > recorded && MatchLength(there, ahead, known) == known) {
        found(recorded + 1, usable, p - c);
        recorded = usable;
      }
      if (best >= limit) {
        *link[1] = children[0];
        *link[0] = children[1];
        break;
      }
    }
    std::size_t smaller = there[length] < ahead[length] ? 1 : 0;
    *link[smaller] = candidate;
    link[smaller] = &children[smaller];
    shared[smaller] = length;
    candidate = children[smaller];
  }
  return recorded >= kMinMatch ? recorded : 0;
}

}  // namespace lzh
