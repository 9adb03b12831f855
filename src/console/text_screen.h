// The one 25x80 text screen of the run: colours, printing with the fit rule, wrapping at
// column 81, scrolling of rows 1 to 24 (row 25 never scrolls), and the logical cursor.
#pragma once

#include <string>
#include <string_view>

#include "ports/screen_image.h"

namespace console {

using ports::CursorShape;

class TextScreen {
 public:
  // The logical cursor starts where the terminal's cursor stands; on row 25 it starts on row
  // 24 and the scrolling area scrolls up once at the first screen operation.
  explicit TextScreen(int start_row = 1, int start_column = 1);

  void setColour(int foreground, int background);
  void clearScreen();
  void moveCursor(int row, int column);
  void printText(std::string_view text, bool lineEnd);
  void putText(std::string_view text);
  void newLine();
  void printNumber(float value);

  void showCursor(CursorShape shape);
  void hideCursor();
  // Frames an outside command: the cursor shows at the logical cursor as an underline...
  void releaseTerminal();
  // ...and afterwards the command's cursor position becomes the logical cursor; a position
  // on row 25 is followed by one line end.
  void adoptTerminalCursor(int row, int column);

  int foreground() const { return foreground_; }
  int background() const { return background_; }
  std::uint8_t attribute() const { return attribute_; }
  int cursorRow() const { return image_.cursorRow; }
  int cursorColumn() const { return image_.cursorColumn; }
  bool cursorVisible() const { return image_.cursorVisible; }

  const ports::ScreenImage& image() const { return image_; }
  // For the command runner, which writes a child's output into the grid.
  ports::ScreenImage& mutableImage() { return image_; }
  // Row `row` (1 to 25) as its 80 code page 437 characters.
  std::string rowText(int row) const;

 private:
  void beginOperation();
  void scrollUp();

  ports::ScreenImage image_;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool scrollPending_ = false;
};

// Each byte "a" to "z" upper-cased; every other byte, code page 437 letters included, kept.
std::string upperCase(std::string_view text);
// `count` copies of the first character of `text`; raises 5 for an empty text or count < 0.
std::string repeatChar(int count, std::string_view text);
// The number's text: sign position, up to 7 significant digits, a trailing blank.
std::string NumberText(float value);

}  // namespace console
