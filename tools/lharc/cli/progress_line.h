// The progress line of one member, as the archiver and the small self-extracting stub print it:
// without strings or exceptions, so both build it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace lharc::cli {

// "Freezing : NAME " then one dot per step, then "Frozen( 45%)" on the same line: no control
// character but the final line end, so a terminal and a pipe read the same.
class ProgressLine {
 public:
  // `verb` as "Freezing", `total` bytes expected; long members get up to a line's worth of dots.
  // With no `out` (a quiet run) nothing is printed.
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
