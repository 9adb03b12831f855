// The text screen model: every printing rule of the program's screens lives here.
#include "console/text_screen.h"

#include <algorithm>

#include "ports/failure.h"

namespace console {

using ports::kScreenColumns;
using ports::kScreenRows;
// Keeps a grid of character cells and a logical cursor, and turns printing into changes to both.
// printText applies the fit rule and hands the text to putText, which fills cells and calls
// newLine at the right edge; newLine scrolls once the cursor is on row 24 or below. These and the
// other drawing calls begin with beginOperation, which hides the cursor, so showCursor has to come
// after the drawing. The current attribute colours new text and also the blanks left by clearing
// or scrolling.
constexpr int kScrollRows = 24;  // rows 1 to 24 scroll; row 25 stays

TextScreen::TextScreen(int start_row, int start_column) {
  start_row = std::clamp(start_row, 1, kScreenRows);
  start_column = std::clamp(start_column, 1, kScreenColumns);
  if (start_row == kScreenRows) {
    start_row = kScrollRows;
    scrollPending_ = true;
  }
  image_.cursorRow = start_row;
  image_.cursorColumn = start_column;
  image_.cursorVisible = true;  // until the first screen operation hides it
}

// Clearing the flag before scrolling makes the scroll owed by a start on row 25 happen once,
// however many operations nest.
void TextScreen::beginOperation() {
  image_.cursorVisible = false;
  if (scrollPending_) {
    scrollPending_ = false;
    scrollUp();
  }
}

void TextScreen::setColour(int foreground, int background) {
  beginOperation();
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    ports::RaiseFailure(ports::codes::kIllegalFunctionCall, "colour out of range");
  }
  foreground_ = foreground;
  background_ = background;
  // Bits 0 to 3 hold the foreground, bits 4 to 6 the background, and bit 7 is set for foregrounds
  // 16 to 31. Backgrounds 8 to 15 fold onto 0 to 7: colours 20 and 9 give 0x94.
  attribute_ = static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) |
                                         (foreground >= 16 ? 0x80 : 0));
}

void TextScreen::clearScreen() {
  beginOperation();
  for (auto& row : image_.cells) row.fill(ports::Cell{' ', attribute_});
  image_.cursorRow = 1;
  image_.cursorColumn = 1;
}

void TextScreen::moveCursor(int row, int column) {
  beginOperation();
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    ports::RaiseFailure(ports::codes::kIllegalFunctionCall, "cursor position out of range");
  }
  image_.cursorRow = row;
  image_.cursorColumn = column;
}

void TextScreen::printText(std::string_view text, bool lineEnd) {
  beginOperation();
  const int columns_left = kScreenColumns - image_.cursorColumn + 1;
  // Text too long for the rest of the row starts on a fresh one: at column 75 six characters fit,
  // seven move down. At column 1 a new line would gain nothing, so longer text simply wraps in
  // putText.
  if (!text.empty() && static_cast<int>(text.size()) > columns_left && image_.cursorColumn != 1) {
    newLine();
  }
  putText(text);
  if (lineEnd) newLine();
}

void TextScreen::putText(std::string_view text) {
  beginOperation();
  while (!text.empty()) {
    // Wrapping waits for the next character. Eighty characters from column 1 leave the cursor at
    // column 81 on the same row, so a line end after them advances one row, not two.
    if (image_.cursorColumn > kScreenColumns) newLine();
    // The run that fits on this row goes in as one piece.
    const auto room = static_cast<std::size_t>(kScreenColumns - image_.cursorColumn + 1);
    const std::size_t count = std::min(room, text.size());
    auto& row = image_.cells[static_cast<std::size_t>(image_.cursorRow - 1)];
    for (std::size_t i = 0; i < count; ++i) {
      row[static_cast<std::size_t>(image_.cursorColumn - 1) + i] =
          ports::Cell{static_cast<std::uint8_t>(text[i]), attribute_};
    }
    image_.cursorColumn += static_cast<int>(count);
    text.remove_prefix(count);
  }
}

void TextScreen::newLine() {
  beginOperation();
  image_.cursorColumn = 1;
  if (image_.cursorRow >= kScrollRows) {
    scrollUp();
    image_.cursorRow = kScrollRows;
  } else {
    ++image_.cursorRow;
  }
}

void TextScreen::scrollUp() {
  // Rows 2 to 24 move to 1 to 23; the end of the range is exclusive, which leaves row 25
  // untouched.
  std::move(image_.cells.begin() + 1, image_.cells.begin() + kScrollRows, image_.cells.begin());
  image_.cells[kScrollRows - 1].fill(ports::Cell{' ', attribute_});
}

void TextScreen::printNumber(float value) {
  printText(NumberText(value), false);
}

void TextScreen::showCursor(CursorShape shape) {
  image_.cursorVisible = true;
  image_.cursorShape = shape;
}

void TextScreen::hideCursor() {
  image_.cursorVisible = false;
}

void TextScreen::releaseTerminal() {
  showCursor(CursorShape::Underline);
}

void TextScreen::adoptTerminalCursor(int row, int column) {
  image_.cursorRow = std::clamp(row, 1, kScreenRows);
  // Column 81 is accepted because it is the state putText leaves after filling a row.
  image_.cursorColumn = std::clamp(column, 1, kScreenColumns + 1);
  image_.cursorVisible = false;
  if (image_.cursorRow == kScreenRows) newLine();
}

std::string TextScreen::rowText(int row) const {
  std::string text;
  for (const auto& cell : image_.cells[static_cast<std::size_t>(row - 1)]) {
    text.push_back(static_cast<char>(cell.character));
  }
  return text;
}

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

std::string repeatChar(int count, std::string_view text) {
  // The empty check must precede front(), which is undefined on an empty view. A count of 0 passes
  // and gives an empty string.
  if (text.empty() || count < 0) {
    ports::RaiseFailure(ports::codes::kIllegalFunctionCall, "bad repeat count or empty text");
  }
  return std::string(static_cast<std::size_t>(count), text.front());
}

}  // namespace console
