// The 25x80 grid of code page 437 cells and the cursor the terminal should show: what the
// program's logic fills and the host's renderer draws.
#pragma once

#include <array>
#include <cstdint>

namespace ports {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

struct Cell {
  std::uint8_t character = ' ';   // code page 437 code
  std::uint8_t attribute = 0x07;  // PC attribute: bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape { Underline, LowerHalfBlock };

// A position on the screen: row 1 to 25, column 1 to 81 (81 is a pending wrap).
struct CursorPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

struct ScreenImage {
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};
  int cursorRow = 1;     // 1 to 25
  int cursorColumn = 1;  // 1 to 81; 81 is a pending wrap, shown at column 80
  bool cursorVisible = false;
  CursorShape cursorShape = CursorShape::Underline;

  Cell& at(int row, int column) {
    return cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
  }
  const Cell& at(int row, int column) const {
    return cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
  }
};

}  // namespace ports
