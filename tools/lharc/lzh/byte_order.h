// Little-endian fields of LZH headers, read from and written to byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lzh {

inline std::uint8_t U8(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]);
}
inline std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(U8(b, at) | (U8(b, at + 1) << 8));
}
inline std::uint32_t U32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) |
         (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}
inline std::uint64_t U64(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint64_t>(U32(b, at)) |
         (static_cast<std::uint64_t>(U32(b, at + 4)) << 32);
}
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
  void text(const std::string& s) {
    for (char c : s) u8(static_cast<unsigned char>(c));
  }
  std::basic_string<std::byte>& bytes() { return bytes_; }

 private:
  std::basic_string<std::byte> bytes_;
};

}  // namespace lzh
