// Fuzz target, differential: any bytes as a child's output, fed to the screen emulation in
// three pieces from a start position (plain text and colours go through the fast path until
// the first other byte), and the same pieces fed after a harmless escape sequence that sends
// everything through libvterm. The grids and cursors must agree. (The pieces are the same on
// both sides: libvterm itself does not join a combining character written after a glyph in
// the last column to it, which is its own matter, not the fast path's.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/vterm_grid.h"

namespace {

ports::ScreenImage StartImage(int row, int column) {
  ports::ScreenImage image;
  for (int r = 1; r <= ports::kScreenRows; ++r) {
    for (int c = 1; c <= ports::kScreenColumns; ++c) {
      image.at(r, c) = ports::Cell{static_cast<std::uint8_t>('a' + (r + c) % 26), 0x17};
    }
  }
  image.cursorRow = row;
  image.cursorColumn = column;
  return image;
}

}  // namespace

// The first four bytes choose the start row and column and the two cuts; the rest is output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int row = 1 + data[0] % ports::kScreenRows;
  const int column = 1 + data[1] % (ports::kScreenColumns + 1);
  const std::string_view output(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::size_t cut1 = output.empty() ? 0 : data[2] % (output.size() + 1);
  const std::size_t cut2 =
      cut1 + (output.size() == cut1 ? 0 : data[3] % (output.size() - cut1 + 1));

  ports::ScreenImage fast = StartImage(row, column);
  ports::ScreenImage slow = fast;
  host::VtermGrid fast_grid(fast, nullptr);
  host::VtermGrid slow_grid(slow, nullptr);
  fast_grid.feed(output.substr(0, cut1));
  fast_grid.feed(output.substr(cut1, cut2 - cut1));
  fast_grid.feed(output.substr(cut2));
  fast_grid.finish();
  slow_grid.feed("\x1b[5n" + std::string(output.substr(0, cut1)));
  slow_grid.feed(output.substr(cut1, cut2 - cut1));
  slow_grid.feed(output.substr(cut2));
  slow_grid.finish();

  if (fast.cells != slow.cells) std::abort();
  if (fast_grid.cursorRow() != slow_grid.cursorRow()) std::abort();
  if (fast_grid.cursorColumn() != slow_grid.cursorColumn()) std::abort();
  if (fast_grid.cursorVisible() != slow_grid.cursorVisible()) std::abort();
  return 0;
}
