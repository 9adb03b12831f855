// The differential renderer: cells, colours, cursor, and the small-terminal notice.
#include "host/renderer.h"

#include <algorithm>
#include <array>

#include "host/dosfs/cp437.h"

namespace host {
namespace {

// The PC's colour order (blue 1, red 4) against ANSI's (red 1, blue 4).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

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
  has_drawn_ = false;
  row_ = 0;
  column_ = 0;
  attribute_ = -1;
  cursor_visible_ = -1;
  cursor_shape_ = -1;
}

int Renderer::noticeRow() const {
  if (size_.rows >= kScreenRows && size_.columns >= kScreenColumns) return 0;
  return std::min(size_.rows, kScreenRows + 1);
}

int Renderer::visibleRows() const {
  const int notice = noticeRow();
  return notice == 0 ? kScreenRows : notice - 1;
}

int Renderer::visibleColumns() const {
  return std::min(size_.columns, kScreenColumns);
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

void Renderer::setCursorShape(CursorShape shape, std::string& out) {
  const int wanted = static_cast<int>(shape);
  if (wanted == cursor_shape_) return;
  const bool underline = shape == CursorShape::Underline;
  if (options_.linuxConsole) {
    out += underline ? "\x1b[?2c" : "\x1b[?4c";  // console_codes(4): underline, lower half
  } else {
    out += underline ? "\x1b[4 q" : "\x1b[2 q";  // DECSCUSR: steady underline, steady block
  }
  cursor_shape_ = wanted;
}

void Renderer::render(const ScreenImage& image, std::string& out) {
  const bool full = !has_drawn_;
  const int rows = visibleRows();
  const int columns = visibleColumns();
  bool hid_cursor = false;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell cell = image.at(row, column);
      if (!full && drawn_.at(row, column) == cell) continue;
      if (!hid_cursor && cursor_visible_ != 0) {
        out += "\x1b[?25l";  // no cursor dancing over the cells being drawn
        cursor_visible_ = 0;
      }
      hid_cursor = true;
      moveTo(row, column, out);
      setAttribute(cell.attribute, out);
      out += dosfs::Cp437Glyph(cell.character);
      // After the last column the terminal holds a pending wrap: position before the next.
      column_ = column < size_.columns ? column + 1 : 0;
    }
  }

  const int notice = noticeRow();
  if (full && notice_row_drawn_ > rows && notice_row_drawn_ != notice) {
    moveTo(notice_row_drawn_, 1, out);  // the old notice's row lies outside the screen now
    out += "\x1b[0m\x1b[2K";
    attribute_ = -1;
    notice_row_drawn_ = 0;
  }
  if (full && notice != 0) {
    if (!hid_cursor && cursor_visible_ != 0) out += "\x1b[?25l";
    cursor_visible_ = 0;
    moveTo(notice, 1, out);
    const std::size_t width = static_cast<std::size_t>(size_.columns - 1);
    out += "\x1b[0;7m";
    out += kSmallNotice.substr(0, std::min(width, kSmallNotice.size()));
    out += "\x1b[0m\x1b[K";
    attribute_ = -1;
    column_ = 0;
    notice_row_drawn_ = notice;
  }

  const int cursor_row = image.cursorRow;
  const int cursor_column = std::min(image.cursorColumn, kScreenColumns);
  const bool show = image.cursorVisible && cursor_row >= 1 && cursor_row <= rows &&
                    cursor_column >= 1 && cursor_column <= columns;
  if (show) {
    moveTo(cursor_row, cursor_column, out);
    setCursorShape(image.cursorShape, out);
    if (cursor_visible_ != 1) out += "\x1b[?25h";
    cursor_visible_ = 1;
  } else if (cursor_visible_ != 0) {
    out += "\x1b[?25l";
    cursor_visible_ = 0;
  }

  drawn_ = image;
  has_drawn_ = true;
}

std::string Renderer::restoreSequence() const {
  std::string out = "\x1b[0m";
  if (has_drawn_) {
    const int row = std::clamp(drawn_.cursorRow, 1, std::max(1, size_.rows));
    const int column =
        std::clamp(std::min(drawn_.cursorColumn, kScreenColumns), 1, std::max(1, size_.columns));
    out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  }
  out += options_.linuxConsole ? "\x1b[?0c" : "\x1b[0 q";
  out += "\x1b[?25h";
  return out;
}

}  // namespace host
