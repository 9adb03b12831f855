// The differential renderer: the window around the cursor, cells, colours, the character
// set, the cursor, and the small-terminal notice.
#include "host/renderer.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "dosfs/cp437.h"

namespace host {
namespace {

// The PC's colour order (blue 1, red 4) against ANSI's (red 1, blue 4).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Without UTF-8, each code page 437 glyph outside ASCII is shown as one byte: a letter of the
// DEC special graphics set (ESC ( 0: q is a horizontal line, x a vertical one, l m k j the
// corners, t u v w n the tees and the cross, a the checkerboard, ` the diamond, f g y z { }
// ~ degree, plus-minus, less-equal, greater-equal, pi, pound, bullet) where the mask says L,
// else the nearest ASCII character. Double lines become single ones.
constexpr std::string_view kControlStandIns = " oov`++~#ooo+dd*><|!PS_|^v><m-^v";
constexpr std::string_view kControlMask = "....L..L....................L...";
constexpr std::string_view kHighStandIns =
    "CueaaaaceeeiiiAA"   // 128
    "EaAooouuyOUc}YPf"   // 144
    "aiounNao?--%%!<>"   // 160
    "aaaxuuukkuxkjjjk"   // 176
    "mvwtqnttmlvwtqnv"   // 192
    "vwwmmllnnjl#=||="   // 208
    "aBG{SsutFOOd8fen"   // 224
    "=gzy()/~f~~vn2# ";  // 240
constexpr std::string_view kHighMask =
    "................"
    "............L..."
    "................"
    "LLLLLLLLLLLLLLLL"
    "LLLLLLLLLLLLLLLL"
    "LLLLLLLLLLL....."
    "...L............"
    ".LLL....LLL.....";
static_assert(kControlStandIns.size() == 32 && kControlMask.size() == 32);
static_assert(kHighStandIns.size() == 128 && kHighMask.size() == 128);

struct StandIn {
  char byte;
  bool lineDrawing;
};

StandIn AsciiStandIn(std::uint8_t code) {
  if (code < 32) return {kControlStandIns[code], kControlMask[code] == 'L'};
  if (code == 127) return {'^', false};  // the house glyph
  if (code < 128) return {static_cast<char>(code), false};
  const std::size_t index = code - 128u;
  return {kHighStandIns[index], kHighMask[index] == 'L'};
}

void AppendNumber(std::string& out, int value) {
  out += std::to_string(value);
}

}  // namespace

void Renderer::resize(TerminalSize size) {
  if (size.rows <= 0 || size.columns <= 0) size = TerminalSize{};
  if (size == size_) return;
  size_ = size;
  invalidate();
}

void Renderer::invalidate() {
  hasDrawn_ = false;
  row_ = 0;
  column_ = 0;
  attribute_ = -1;
  cursorVisible_ = -1;
  cursorShape_ = -1;
  lineDrawing_ = -1;
}

ports::CursorPosition Renderer::shownCursor(const ports::ScreenImage& image) const {
  // Column 81 is a pending wrap: the next character goes to the start of the next row; on
  // the last row there is no next row to show it on.
  const int row = std::clamp(image.cursorRow, 1, ports::kScreenRows);
  const int column = std::max(image.cursorColumn, 1);
  if (column <= ports::kScreenColumns) return {row, column};
  if (row < ports::kScreenRows) return {row + 1, 1};
  return {row, ports::kScreenColumns};
}

Renderer::Window Renderer::windowFor(const ports::ScreenImage& image) const {
  // The first rows while the cursor is among them, else the rows ending at the cursor's
  // row; columns likewise.
  const ports::CursorPosition cursor = shownCursor(image);
  Window window;
  window.rows = std::min(size_.rows, ports::kScreenRows);
  window.columns = std::min(size_.columns, ports::kScreenColumns);
  if (cursor.row > window.rows) window.top = cursor.row - window.rows + 1;
  if (cursor.column > window.columns) window.left = cursor.column - window.columns + 1;
  return window;
}

void Renderer::moveTo(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  if (row == row_ && column_ > 0 && column > column_ && column - column_ <= 9) {
    out += "\x1b[";  // CUF: shorter than a full position on the same row
    AppendNumber(out, column - column_);
    out += 'C';
  } else {
    out += "\x1b[";  // CUP
    AppendNumber(out, row);
    if (column != 1) {
      out += ';';
      AppendNumber(out, column);
    }
    out += 'H';
  }
  row_ = row;
  column_ = column;
}

void Renderer::setAttribute(std::uint8_t attribute, std::string& out) {
  if (attribute == attribute_) return;
  const unsigned foreground = attribute & 0x0Fu;
  const unsigned background = (attribute >> 4) & 0x07u;
  out += "\x1b[0;";
  AppendNumber(out, (foreground >= 8 ? 90 : 30) + kAnsiColour[foreground & 7]);
  out += ';';
  AppendNumber(out, 40 + kAnsiColour[background]);
  if (attribute & 0x80) out += ";5";
  out += 'm';
  attribute_ = attribute;
}

void Renderer::setLineDrawing(bool on, std::string& out) {
  if (options_.utf8 || lineDrawing_ == static_cast<int>(on)) return;
  out += on ? "\x1b(0" : "\x1b(B";  // G0 as DEC special graphics, or as ASCII again
  lineDrawing_ = static_cast<int>(on);
}

void Renderer::putGlyph(std::uint8_t code, std::string& out) {
  if (options_.utf8) {
    out += dosfs::Cp437Glyph(code);
    return;
  }
  const StandIn stand_in = AsciiStandIn(code);
  setLineDrawing(stand_in.lineDrawing, out);
  out += stand_in.byte;
}

void Renderer::setCursorShape(ports::CursorShape shape, std::string& out) {
  const int wanted = static_cast<int>(shape);
  if (wanted == cursorShape_) return;
  const bool underline = shape == ports::CursorShape::Underline;
  if (options_.linuxConsole) {
    out += underline ? "\x1b[?2c" : "\x1b[?4c";  // console_codes(4): underline, lower half
  } else {
    out += underline ? "\x1b[4 q" : "\x1b[2 q";  // DECSCUSR: steady underline, steady block
  }
  cursorShape_ = wanted;
}

void Renderer::hideCursor(std::string& out) {
  if (cursorVisible_ == 0) return;
  out += "\x1b[?25l";  // no cursor dancing over the cells being drawn
  cursorVisible_ = 0;
}

void Renderer::drawNotice(std::string& out) {
  // Only where the window leaves the terminal free: the row below it, or beside its last
  // row, so it never hides a cell of the screen.
  int row = 0;
  int column = 1;
  if (size_.columns < ports::kScreenColumns && size_.rows > ports::kScreenRows) {
    row = ports::kScreenRows + 1;
  } else if (size_.rows < ports::kScreenRows &&
             size_.columns > ports::kScreenColumns + 1 + static_cast<int>(kSmallNotice.size())) {
    row = size_.rows;
    column = ports::kScreenColumns + 2;
  }
  if (row == 0) return;
  const auto width = static_cast<std::size_t>(size_.columns - column);  // short of the edge
  moveTo(row, column, out);
  setLineDrawing(false, out);
  out += "\x1b[0;7m";
  out += kSmallNotice.substr(0, std::min(width, kSmallNotice.size()));
  out += "\x1b[0m";
  attribute_ = -1;
  column_ = 0;
}

void Renderer::render(const ports::ScreenImage& image, std::string& out) {
  const bool full = !hasDrawn_;
  const Window window = windowFor(image);
  if (full) {
    // Whatever the terminal showed before goes, beside and below the screen too.
    hideCursor(out);
    out += "\x1b[0m\x1b[2J";
    attribute_ = -1;
  }
  for (int row = 1; row <= window.rows; ++row) {
    for (int column = 1; column <= window.columns; ++column) {
      const ports::Cell cell = image.at(row + window.top - 1, column + window.left - 1);
      if (!full && drawn_.at(row + drawnWindow_.top - 1, column + drawnWindow_.left - 1) == cell) {
        continue;
      }
      hideCursor(out);
      moveTo(row, column, out);
      setAttribute(cell.attribute, out);
      putGlyph(cell.character, out);
      // After the last column the terminal holds a pending wrap: position before the next.
      column_ = column < size_.columns ? column + 1 : 0;
    }
  }
  if (full) drawNotice(out);

  const ports::CursorPosition cursor = shownCursor(image);
  if (image.cursorVisible) {
    moveTo(cursor.row - window.top + 1, cursor.column - window.left + 1, out);
    setCursorShape(image.cursorShape, out);
    if (cursorVisible_ != 1) out += "\x1b[?25h";
    cursorVisible_ = 1;
  } else {
    hideCursor(out);
  }

  drawn_ = image;
  drawnWindow_ = window;
  hasDrawn_ = true;
}

void Renderer::placeCursor(std::string& out) {
  if (!hasDrawn_) return;
  const ports::CursorPosition cursor = shownCursor(drawn_);
  moveTo(cursor.row - drawnWindow_.top + 1, cursor.column - drawnWindow_.left + 1, out);
}

std::string Renderer::restoreSequence(bool place_cursor) const {
  std::string out = "\x1b[0m";
  if (!options_.utf8) out += "\x1b(B";
  if (hasDrawn_ && place_cursor) {
    const ports::CursorPosition cursor = shownCursor(drawn_);
    out += "\x1b[" + std::to_string(cursor.row - drawnWindow_.top + 1) + ';' +
           std::to_string(cursor.column - drawnWindow_.left + 1) + 'H';
  }
  out += options_.linuxConsole ? "\x1b[?0c" : "\x1b[0 q";
  out += "\x1b[?25h";
  return out;
}

}  // namespace host
