// The block format of -lh5-, -lh6- and -lh7-: a block's Huffman tables and codes written into a
// segment's bit string, and the bits a block would take, by the same table writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lzh/archive.h"
#include "lzh/bit_writer.h"
#include "lzh/lh5_format.h"

namespace lzh {

// The symbols of one block in order, and how often each C symbol and position code occurs.
struct Block {
  std::vector<std::uint16_t> symbols;
  std::vector<std::uint16_t> distances;  // beside each symbol; read for matches only
  std::array<std::uint32_t, kNc> cFreq{};
  std::array<std::uint32_t, kMaxNp> pFreq{};

  void clear() {
    symbols.clear();
    distances.clear();
    cFreq.fill(0);
    pFreq.fill(0);
  }
};

// Bits of a block with these frequencies (pFreq exactly the method's position codes), but for
// the distances' low bits, which do not depend on how the blocks are cut.
std::uint64_t BlockBits(std::span<const std::uint32_t> cFreq, std::span<const std::uint32_t> pFreq,
                        int pBits);

// Writes blocks one after another into a bit string of its own: one segment's.
class BlockWriter {
 public:
  explicit BlockWriter(PositionCodes positions);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Nothing for an empty block. A member's last block is written by WriteLastBlock instead.
  void write(const Block& block);
  // Flushes the last bits into packed(), whose last byte then holds tailBits() bits (0: all 8).
  void finish();
  std::vector<std::byte>& packed() { return packed_; }
  int tailBits() const { return tailBits_; }
  // Empty again, for the next segment.
  void reset();

 private:
  const PositionCodes positions_;
  std::vector<std::byte> packed_;
  int tailBits_ = 0;
  ByteSink out_;
  BitWriter bits_;
};

// Writes a member's last block after the member's bits before it in bits (nothing for an empty
// block): every symbol and every position takes at least one bit, and the unused bits of the
// last byte are as many as the codes before them need (ending the block, when no way of
// sending its tables leaves them, with its last symbol in a block of its own). The bytes
// decoded are those of the block.
void WriteLastBlock(BitWriter& bits, const Block& block, PositionCodes positions);

}  // namespace lzh
