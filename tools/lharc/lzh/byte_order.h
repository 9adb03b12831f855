// Little-endian fields of LZH headers, read from and written to byte buffers (the readers in
// field_readers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lzh/field_readers.h"

namespace lzh {

inline std::string Text(std::span<const std::byte> b, std::size_t at, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), length);
}

// Appends fields to a header under construction.
class FieldWriter {
 public:
  void u8(unsigned v) { bytes_.push_back(static_cast<std::byte>(v & 0xFFu)); }
  void u16(unsigned v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFFu);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(const std::string& s) {
    for (char c : s) u8(static_cast<unsigned char>(c));
  }
  std::basic_string<std::byte>& bytes() { return bytes_; }

 private:
  std::basic_string<std::byte> bytes_;
};

}  // namespace lzh
