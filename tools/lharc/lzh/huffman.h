// Canonical Huffman codes of limited length, as the LZH block formats send them.
#pragma once

#include <cstdint>
#include <span>

namespace lzh {

// The longest code a block may carry.
constexpr int kMaxCodeLength = 16;
// The most symbols a tree of the LZH formats has (the C tree's 510, rounded up).
constexpr std::size_t kMaxHuffmanSymbols = 512;

// The cheapest code lengths of at most maxLength bits for the symbols of freq (at most
// kMaxHuffmanSymbols, and no more than 2^maxLength of them occurring); returns how many symbols
// occur. Ties break by symbol, so the lengths depend on the frequencies only. With one symbol
// its length stays 0 and *single names it: the caller sends it as a single-symbol tree.
int BuildLengths(std::span<const std::uint32_t> freq, std::span<std::uint8_t> lengths, int* single,
                 int maxLength = kMaxCodeLength);

// The canonical codes of these lengths: shorter codes first, within a length by symbol.
void MakeCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

}  // namespace lzh
