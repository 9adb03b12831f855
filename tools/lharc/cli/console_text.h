// Text for the console: names limited to code page 437 with nothing a terminal would obey, and
// the ratio as the messages print it; with them the progress line of one member
// (progress_line.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "progress_line.h"

namespace lharc::cli {

// `host_bytes` (UTF-8 as the host stores names) as the screen can show it: UTF-8 limited to
// what code page 437 holds. A byte that is not valid UTF-8, a character code page 437 lacks
// and every control character (escape included, C1 and the bidirectional ones too) shows as
// '?', so a hostile member name never reaches the terminal raw.
std::string ShowName(std::string_view host_bytes);

// `host_bytes` in UTF-8 for a listing: every printable character kept (listings show names as
// they are), invalid bytes, control characters (C0 and C1) and the bidirectional controls
// (name_rules.h) as '?'.
std::string ShowUtf8Name(std::string_view host_bytes);

// `text` (from ShowName or ShowUtf8Name) followed by blanks up to `columns` terminal columns,
// wide characters counting two; longer text is left as it is.
std::string PadToColumns(const std::string& text, std::size_t columns);

// Packed size as a whole percentage of the original: 100 for an empty original.
int RatioPercent(std::uint64_t original, std::uint64_t packed);

}  // namespace lharc::cli
