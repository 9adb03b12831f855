// The MS-DOS date and time of level 0 and 1 headers (local time, two-second steps) as a time_t;
// header-only, so the small self-extracting stub shares it without the C++ library.
#pragma once

#include <time.h>

#include <cstdint>

namespace lzh {

// Bits: seconds/2 (0-4), minutes (5-10), hours (11-15), day (16-20), month (21-24), years
// since 1980 (25-31). A stamp that names no day (some tools write 0 for a folder, or for no
// date at all) is no time: 0, which the listing leaves blank and extraction does not set.
inline time_t FromDosTime(std::uint32_t stamp) {
  if (((stamp >> 16) & 0x1F) == 0 || ((stamp >> 21) & 0x0F) == 0) return 0;
  struct tm parts {};
  parts.tm_sec = static_cast<int>((stamp & 0x1F) * 2);
  parts.tm_min = static_cast<int>((stamp >> 5) & 0x3F);
  parts.tm_hour = static_cast<int>((stamp >> 11) & 0x1F);
  parts.tm_mday = static_cast<int>((stamp >> 16) & 0x1F);
  parts.tm_mon = static_cast<int>((stamp >> 21) & 0x0F) - 1;
  parts.tm_year = static_cast<int>(stamp >> 25) + 80;
  parts.tm_isdst = -1;
  const time_t t = mktime(&parts);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

// A time_t as an MS-DOS stamp in local time, its seconds rounded down to an even one; a time
// before 1980 (which the stamp cannot name) as 1980-01-01 00:00:00, one after 2107 as the last
// second it names.
inline std::uint32_t ToDosTime(time_t when) {
  struct tm parts {};
  if (localtime_r(&when, &parts) == nullptr || parts.tm_year < 80) return (1u << 21) | (1u << 16);
  if (parts.tm_year > 80 + 127) return 0xFF9FBF7Du;
  return static_cast<std::uint32_t>(parts.tm_year - 80) << 25 |
         static_cast<std::uint32_t>(parts.tm_mon + 1) << 21 |
         static_cast<std::uint32_t>(parts.tm_mday) << 16 |
         static_cast<std::uint32_t>(parts.tm_hour) << 11 |
         static_cast<std::uint32_t>(parts.tm_min) << 5 |
         static_cast<std::uint32_t>(parts.tm_sec / 2);
}

// Whether a member's time names one: 0 is a header's "no time" (FromDosTime's, and a Unix time
// field left empty), shown blank and never set on a file.
inline constexpr bool NamesTime(time_t when) {
  return when != 0;
}

}  // namespace lzh
