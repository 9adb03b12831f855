// The progress line of one member and the totals of a run, as the archiver and the small
// self-extracting stub print them: without strings or exceptions, so both build them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace lharc::cli {

// 3456789 as "3,456,789" (at most 26 characters and the NUL), as every count of bytes is shown.
void Grouped(std::uint64_t value, char (&text)[32]);

// How long a member or a run goes before a person is told more of it, in milliseconds:
// LHARC_PROGRESS_DELAY when it is a number, else a second.
std::uint64_t ProgressDelayMs();

// Whether `out` is a person's screen: it and standard error are terminals. Only then may a line
// be redrawn or carry a time; a pipe or a file always reads the same bytes.
bool ShowsPerson(std::FILE* out);

// "Freezing : NAME " then one dot per step, then "Frozen( 45%)" on the same line: no control
// character but the final line end where `out` is no terminal. On a person's screen a member
// still going after the delay also shows how far it is ("Melting : BIG.BIN ..... 37%"), the line
// redrawn after a carriage return at most ten times a second, and its ending drawn over it.
// Only one thread may use a line.
class ProgressLine {
 public:
  // AsItGoes: each part of the line is written as it comes, for a member being worked on.
  // AllAtOnce: the member's work is done already and its progress is told again, so the line
  // goes out whole at its end, the same bytes in one write.
  enum class Pace { AsItGoes, AllAtOnce };
  // `verb` as "Freezing", `total` bytes expected; long members get up to a line's worth of dots.
  // With no `out` (a quiet run) nothing is printed.
  ProgressLine(std::FILE* out, std::string_view verb, std::string_view shown_name,
               std::uint64_t total, Pace pace = Pace::AsItGoes);
  void advance(std::uint64_t done);
  // "Frozen( 45%)", "Melted", "CRC err": ends the line.
  void finish(std::string_view ending);

 private:
  enum class Live { NotYet, Never, Shown };
  void check(std::uint64_t done);
  void draw(std::uint64_t done);

  std::FILE* out_;
  std::uint64_t total_;
  bool asItGoes_;
  int dots_ = 0;
  int maxDots_ = 0;
  // What a redraw needs: the line's head as it was printed, and the clock. The clock is read
  // once per kClockStepBytes, never per callback.
  Live live_ = Live::Never;
  char head_[512];
  int headLength_ = 0;
  int shownWidth_ = 0;  // how wide the last redraw was, so the ending covers it
  int shownPercent_ = -1;
  std::uint64_t done_ = 0;
  std::uint64_t nextCheck_ = 0;
  std::uint64_t delayMs_ = 0;
  std::uint64_t startMs_ = 0;
  std::uint64_t drawnMs_ = 0;
};

// What a run of members did, for the end of its summary line: how many, their bytes, and the
// time it took. Said only on a person's screen, and only for a run of more than one member that
// took longer than the delay: a quick run is told enough by its count, and what a pipe or a file
// reads never depends on the clock.
class RunTotals {
 public:
  RunTotals();  // counted from now
  void add(std::uint64_t original, std::uint64_t packed);
  std::uint64_t members() const { return members_; }
  // "; 60,000,000 bytes (20,000,000 packed) in 1.2 s" into `text` (cut to `size`), or nothing
  // when the run is not to be told; the length written. `out` is where progress lines go (null
  // in a quiet run, which is told nothing).
  std::size_t format(std::FILE* out, char* text, std::size_t size) const;

 private:
  std::uint64_t startMs_;
  std::uint64_t members_ = 0;
  std::uint64_t original_ = 0;
  std::uint64_t packed_ = 0;
};

}  // namespace lharc::cli
