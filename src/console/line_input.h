// Prompted line entry: a line of up to 255 characters edited in place on the screen, turned
// into one value on Enter, asked again after "Redo from start" when it cannot be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace console {

// Longest line an entry holds.
inline constexpr std::size_t kLineLimit = 255;

// Thrown by readLine on Ctrl-C or Ctrl-Break, after the pending characters went into the
// line, the whole line is shown and the cursor stands directly behind it (hidden). The
// program's break end catches it; line entry itself knows nothing of how the program ends.
struct LineBreak {};

// Prints `prompt` (and "? " when `questionMark`), lets the user edit a line and returns its
// value. Never raises a failure; throws LineBreak on a break and lets ports::InputEnded through.
std::string readLine(Console& console, std::string_view prompt, bool questionMark);

// The value of a typed line, or nothing when the line is unusable (a comma outside quotes,
// or text after a closing quote).
std::optional<std::string> ParseLine(std::string_view line);

}  // namespace console
