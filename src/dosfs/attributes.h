// DOS attribute bits, as a directory search reports and filters them.
#pragma once

#include <cstdint>

namespace dosfs {

using Attributes = std::uint8_t;

namespace attr {
inline constexpr Attributes kReadOnly = 0x01;
inline constexpr Attributes kHidden = 0x02;
inline constexpr Attributes kSystem = 0x04;
inline constexpr Attributes kVolumeLabel = 0x08;
inline constexpr Attributes kDirectory = 0x10;
inline constexpr Attributes kArchive = 0x20;
}  // namespace attr

}  // namespace dosfs
