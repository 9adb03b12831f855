// The bit string of the -lh5- family: codes most significant bit first, handed to a sink in
// large pieces; one writer per segment, and one that joins the segments' strings bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lzh/archive.h"

namespace lzh {

// Whole 32-bit words leave the accumulator at once.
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

}  // namespace lzh
