// CRC-16 as LZH archives use it (polynomial 0xA001 reflected, initial value 0), for the
// members' data and the level 2 and 3 header CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lzh {

std::uint16_t Crc16(std::uint16_t crc, std::span<const std::byte> bytes);

}  // namespace lzh
