// CRC-16 by a 256-entry table built once.
#include "lzh/crc16.h"

#include <array>

namespace lzh {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::uint16_t Crc16(std::uint16_t crc, std::span<const std::byte> bytes) {
  unsigned value = crc;
  for (std::byte b : bytes)
    value = (value >> 8) ^ kTable[(value ^ static_cast<unsigned>(b)) & 0xFFu];
  return static_cast<std::uint16_t>(value);
}

}  // namespace lzh
