// Huffman code lengths by two queues, limited by package-merge when they come out too long.
#include "lzh/huffman.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>
#include <vector>

namespace lzh {
namespace {

// The cheapest code lengths of at most maxLength bits for weights sorted ascending, by
// package-merge. Only called when plain Huffman codes come out too long.
void LimitedLengths(std::span<const std::uint64_t> weight, std::span<int> length, int maxLength) {
  struct Node {
    std::uint64_t weight;
    int leaf;  // -1 for a package of the two nodes below
    int a, b;
  };
  std::size_t n = weight.size();
  std::vector<Node> nodes;
  nodes.reserve(n * 2 * static_cast<std::size_t>(maxLength));
  std::vector<int> leaves(n), list, packaged;
  for (std::size_t i = 0; i < n; ++i) {
    leaves[i] = static_cast<int>(nodes.size());
    nodes.push_back({weight[i], static_cast<int>(i), -1, -1});
  }
  list = leaves;
  for (int level = 1; level < maxLength; ++level) {
    packaged.clear();
    for (std::size_t k = 0; k + 1 < list.size(); k += 2) {
      auto a = static_cast<std::size_t>(list[k]), b = static_cast<std::size_t>(list[k + 1]);
      packaged.push_back(static_cast<int>(nodes.size()));
      nodes.push_back({nodes[a].weight + nodes[b].weight, -1, list[k], list[k + 1]});
    }
    list.clear();
    std::merge(leaves.begin(), leaves.end(), packaged.begin(), packaged.end(),
               std::back_inserter(list), [&](int x, int y) {
                 return nodes[static_cast<std::size_t>(x)].weight <
                        nodes[static_cast<std::size_t>(y)].weight;
               });
  }
  // Each leaf's length is how often it occurs in the first 2n - 2 items.
  std::fill(length.begin(), length.end(), 0);
  std::vector<int> stack(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(2 * n - 2));
  while (!stack.empty()) {
    const Node& node = nodes[static_cast<std::size_t>(stack.back())];
    stack.pop_back();
    if (node.leaf >= 0) {
      ++length[static_cast<std::size_t>(node.leaf)];
    } else {
      stack.push_back(node.a);
      stack.push_back(node.b);
    }
  }
}

}  // namespace

int BuildLengths(std::span<const std::uint32_t> freq, std::span<std::uint8_t> lengths, int* single,
                 int maxLength) {
  assert(freq.size() <= kMaxHuffmanSymbols && lengths.size() >= freq.size());
  std::fill(lengths.begin(), lengths.end(), 0);
  // The symbols that occur by ascending frequency, ties by symbol: sorted as one key each.
  std::array<std::uint64_t, kMaxHuffmanSymbols> key;
  std::size_t n = 0;
  for (std::size_t s = 0; s < freq.size(); ++s)
    if (freq[s] > 0) key[n++] = (std::uint64_t{freq[s]} << 16) | s;
  *single = n == 0 ? 0 : static_cast<int>(key[0] & 0xFFFF);
  if (n < 2) return static_cast<int>(n);
  std::sort(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n));
  std::array<int, kMaxHuffmanSymbols> used;
  for (std::size_t i = 0; i < n; ++i) used[i] = static_cast<int>(key[i] & 0xFFFF);

  // Huffman by two queues: leaves in ascending weight, then internal nodes as they are made.
  std::array<std::uint64_t, 2 * kMaxHuffmanSymbols> weight;
  std::array<std::size_t, 2 * kMaxHuffmanSymbols> parent;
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
  std::array<int, 2 * kMaxHuffmanSymbols> depth;
  depth[2 * n - 2] = 0;
  int deepest = 0;
  for (std::size_t i = 2 * n - 2; i-- > 0;) {
    depth[i] = depth[parent[i]] + 1;
    deepest = std::max(deepest, depth[i]);
  }
  if (deepest > maxLength)
    LimitedLengths(std::span<const std::uint64_t>(weight.data(), n),
                   std::span<int>(depth.data(), n), maxLength);
  for (std::size_t i = 0; i < n; ++i)
    lengths[static_cast<std::size_t>(used[i])] = static_cast<std::uint8_t>(depth[i]);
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

}  // namespace lzh
