// Text for the console: names limited to code page 437 with nothing a terminal would obey, the
// progress line of one member, and the ratio as the messages print it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

// "Freezing : NAME " then one dot per step, then "Frozen( 45%)" on the same line: no control
// character but the final line end, so a terminal and a pipe read the same.
class ProgressLine {
 public:
  // `verb` as "Freezing", `total` bytes expected; long members get up to a line's worth of dots.
  ProgressLine(std::FILE* out, std::string_view verb, std::string_view shown_name,
               std::uint64_t total);
  void advance(std::uint64_t done);
  // "Frozen( 45%)", "Melted", "CRC err": ends the line.
  void finish(std::string_view ending);

 private:
  std::FILE* out_;
  std::uint64_t total_;
  int dots_ = 0;
  int maxDots_ = 0;
};

}  // namespace lharc::cli
