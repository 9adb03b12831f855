// The block splitter: a chunk joins the block held when the joined block takes no more bits
// than the block held and the chunk on its own.
#include "lzh/lh5_block_splitter.h"

#include <array>
#include <utility>

namespace lzh {

BlockSplitter::BlockSplitter(PositionCodes positions, BlockWriter& writer)
    : positions_(positions), writer_(writer) {
  block_.symbols.reserve(kMaxBlockSymbols);
  block_.distances.reserve(kMaxBlockSymbols);
}

void BlockSplitter::add(const ParsedChunk& chunk) {
  std::uint64_t alone = BlockBits(chunk.c, positions_.of(chunk.p), positions_.countBits);
  // An empty block skips the price check, so the blockBits_ that flush and takeLast leave behind
  // is not read.
  bool join =
      !block_.symbols.empty() && block_.symbols.size() + chunk.taken.size() <= kMaxBlockSymbols;
  std::array<std::uint32_t, kNc> joinedC;
  // Zeroed because only positions_.count entries are summed below, while the whole array is copied
  // into block_.
  std::array<std::uint32_t, kMaxNp> joinedP{};
  std::uint64_t joined = 0;
  if (join) {
    for (std::size_t s = 0; s < kNc; ++s) joinedC[s] = block_.cFreq[s] + chunk.c[s];
    for (std::size_t s = 0; s < positions_.count; ++s) joinedP[s] = block_.pFreq[s] + chunk.p[s];
    joined = BlockBits(joinedC, positions_.of(joinedP), positions_.countBits);
    // A tie joins: with 5000 bits held and 900 alone, a joined 5900 stays one block.
    join = joined <= blockBits_ + alone;
  }
  if (join) {
    block_.cFreq = joinedC;
    block_.pFreq = joinedP;
    blockBits_ = joined;
  } else {
    // Comes before the frequencies are replaced, since the writer builds the old block's codes
    // from them.
    flush();
    block_.cFreq = chunk.c;
    block_.pFreq = chunk.p;
    blockBits_ = alone;
  }
  // The chunk's steps are stored last first, so walking them backwards restores data order.
  for (auto step = chunk.taken.rbegin(); step != chunk.taken.rend(); ++step) {
    block_.symbols.push_back(step->symbol);
    block_.distances.push_back(step->distance);
  }
}

void BlockSplitter::flush() {
  if (block_.symbols.empty()) return;
  writer_.write(block_);
  block_.clear();
}

void BlockSplitter::takeLast(Block& last) {
  // Swapping avoids copying the vectors; whatever last held is then cleared here.
  std::swap(last, block_);
  block_.clear();
}

void BlockSplitter::reset() {
  block_.clear();
  blockBits_ = 0;
}

}  // namespace lzh
