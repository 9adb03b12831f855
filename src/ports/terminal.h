// The console as the program's logic sees it: a display for the screen image, a key source,
// and the few facts about standard input and output the program ends need. The real
// implementation drives a Linux terminal; tests use a scripted one.
#pragma once

#include <optional>
#include <string_view>

#include "ports/key.h"
#include "ports/screen_image.h"

namespace ports {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Draws what changed in `image` since the last call; a call with nothing changed writes
  // nothing.
  virtual void present(const ScreenImage& image) noexcept = 0;
  virtual void beep() noexcept = 0;

  // The next key waiting, or nothing at once when none is.
  virtual std::optional<Key> takeKey() = 0;
  // Sleeps until a key may be waiting. Throws InputEnded when input has ended for good.
  virtual void waitForInput() = 0;
  virtual void discardTypeAhead() = 0;

  // Whether standard input and standard output are both the console.
  virtual bool interactive() const = 0;
  // Bytes for standard output itself (the break end writes there, not into the screen).
  virtual void writeStandardOutput(std::string_view bytes) = 0;
};

}  // namespace ports
