// Draws the screen image on a terminal: only the cells that changed since the last frame,
// in UTF-8 with SGR colours, then the cursor. Pure: frames are returned as bytes, which the
// terminal writes in one go.
#pragma once

#include <string>

#include "host/screen_image.h"

namespace host {

struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Renderer {
 public:
  struct Options {
    // The Linux console has its own cursor shape sequence and shows DECSCUSR's final byte
    // as a character.
    bool linuxConsole = false;
  };

  Renderer() : Renderer(Options{}) {}
  explicit Renderer(Options options) : options_(options) {}

  // Appends the bytes that bring the terminal from the last frame to `image` (none when
  // nothing changed). The first frame paints every cell.
  void render(const ScreenImage& image, std::string& out);
  // The terminal's size; a new size repaints everything at the next render.
  void resize(TerminalSize size);
  TerminalSize size() const { return size_; }
  // The terminal's contents are unknown (after a suspend, say): repaint everything next.
  void invalidate();
  bool hasDrawn() const { return has_drawn_; }
  const ScreenImage& drawn() const { return drawn_; }

  // Bytes that give the terminal back: attributes reset, the cursor at the last frame's
  // logical cursor, visible and in the terminal's default shape.
  std::string restoreSequence() const;

  // The notice shown on a terminal smaller than the screen.
  static constexpr std::string_view kSmallNotice = "Terminal too small: the screen needs 80x25";

 private:
  int visibleRows() const;
  int visibleColumns() const;
  int noticeRow() const;  // 0 when the whole screen fits
  void moveTo(int row, int column, std::string& out);
  void setAttribute(std::uint8_t attribute, std::string& out);
  void setCursorShape(CursorShape shape, std::string& out);

  Options options_;
  TerminalSize size_;
  ScreenImage drawn_;
  bool has_drawn_ = false;
  int notice_row_drawn_ = 0;

  // What the terminal is known to show; 0 or -1: unknown, so the next use sets it.
  int row_ = 0;
  int column_ = 0;
  int attribute_ = -1;
  int cursor_visible_ = -1;
  int cursor_shape_ = -1;
};

}  // namespace host
