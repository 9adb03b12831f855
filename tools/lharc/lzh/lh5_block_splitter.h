// The encoder's block splitter: parsed chunks joined into one block while that costs fewer bits
// than ending the block before the chunk, each finished block handed to the block writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzh/lh5_block_writer.h"
#include "lzh/lh5_format.h"
#include "lzh/lh5_parser.h"

namespace lzh {

class BlockSplitter {
 public:
  // A block holds up to the most symbols its count can say.
  static constexpr std::size_t kMaxBlockSymbols = 65535;

  BlockSplitter(PositionCodes positions, BlockWriter& writer);
  BlockSplitter(const BlockSplitter&) = delete;
  BlockSplitter& operator=(const BlockSplitter&) = delete;

  // Adds the chunk to the block held, or writes that block and holds the chunk as the next,
  // whichever is cheaper.
  void add(const ParsedChunk& chunk);
  // Writes the block held; the end of a segment ends its blocks.
  void flush();
  // Hands over the block held instead, when it is the member's last: that one is written where
  // the segments are joined, which knows where in its byte it starts.
  void takeLast(Block& last);
  // Holds no block, for the next segment.
  void reset();

 private:
  const PositionCodes positions_;
  BlockWriter& writer_;
  Block block_;
  std::uint64_t blockBits_ = 0;  // what block_ would take
};

}  // namespace lzh
