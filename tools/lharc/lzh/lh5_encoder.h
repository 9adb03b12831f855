// The -lh5-, -lh6- and -lh7- encoder: LZ77 over an 8, 32 or 64 KB window, parsed for the fewest
// bits, coded in static Huffman blocks as the format defines them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lzh/archive.h"

namespace lzh {

class Lh5Encoder {
 public:
  explicit Lh5Encoder(ByteSink out, PackMethod method = PackMethod::kLh5);
  ~Lh5Encoder();
  Lh5Encoder(const Lh5Encoder&) = delete;
  Lh5Encoder& operator=(const Lh5Encoder&) = delete;

  // Starts the next member, written to out, keeping the memory of the one before: the bytes are
  // those a new encoder would write.
  void reset(ByteSink out);
  void write(std::span<const std::byte> bytes);
  // Codes what is left and flushes the last bits; nothing may be written afterwards.
  void finish();
  std::uint64_t packedBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lzh
