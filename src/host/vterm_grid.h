// A terminal emulation of 25x80 that writes straight into a ScreenImage: bytes a child prints
// become code page 437 cells with PC attributes, its cursor the image's cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ports/screen_image.h"

namespace host {

class VtermGrid {
 public:
  // Replies the emulation owes the child (answers to its queries) go to `reply`.
  using ReplySink = std::function<void(std::string_view)>;

  // Starts on `image` with the emulation's cursor at the image's cursor (column 81 as a
  // pending wrap at column 80) and default colours; nothing in the image changes yet.
  VtermGrid(ports::ScreenImage& image, ReplySink reply);
  ~VtermGrid();
  VtermGrid(const VtermGrid&) = delete;
  VtermGrid& operator=(const VtermGrid&) = delete;

  // Feeds the child's bytes. An incomplete UTF-8 sequence at the end is kept for the next call.
  void feed(std::string_view bytes);
  // Feeds whatever was held back: the child has ended.
  void finish();

  // Where the child's cursor stands: row 1 to 25, column 1 to 81 (81 a pending wrap).
  int cursorRow() const;
  int cursorColumn() const;
  bool cursorVisible() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// PC colour (0 to 15) of ANSI colour `index` 0 to 255: 0-7 in PC order, 8-15 their bright
// forms, the 256-colour cube and greys the nearest of the 16.
std::uint8_t PcColourOfIndex(int index);
// The PC colour (0 to 15) nearest to an RGB colour.
std::uint8_t PcColourOfRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// How many bytes at the start of `bytes` end on a whole UTF-8 sequence: an incomplete
// sequence at the end is left out, invalid bytes are not.
std::size_t CompleteUtf8Length(std::string_view bytes);

}  // namespace host
