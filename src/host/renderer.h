// Draws the screen image on a terminal: only the cells that changed since the last frame,
// in UTF-8 or plain ASCII with the line-drawing set, with SGR colours, then the cursor. A
// terminal smaller than the screen shows the window of it around the cursor. Pure: frames
// are returned as bytes, which the terminal writes in one go.
#pragma once

#include <string>
#include <string_view>

#include "ports/screen_image.h"

namespace host {

struct TerminalSize {
  int rows = ports::kScreenRows;
  int columns = ports::kScreenColumns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Renderer {
 public:
  struct Options {
    // The Linux console has its own cursor shape sequence and shows DECSCUSR's final byte
    // as a character.
    bool linuxConsole = false;
    // False: no byte above 127 is written; box characters come from the line-drawing set.
    bool utf8 = true;
  };

  Renderer() : Renderer(Options{}) {}
  explicit Renderer(Options options) : options_(options) {}

  // Appends the bytes that bring the terminal from the last frame to `image` (none when
  // nothing changed). The first frame clears the terminal and paints every cell.
  void render(const ports::ScreenImage& image, std::string& out);
  // The terminal's size; a new size repaints everything at the next render.
  void resize(TerminalSize size);
  TerminalSize size() const { return size_; }
  // The terminal's contents are unknown (after a suspend, or another program wrote on it):
  // clear and repaint everything next.
  void invalidate();
  bool hasDrawn() const { return hasDrawn_; }
  const ports::ScreenImage& drawn() const { return drawn_; }

  // Appends the move of the terminal's cursor to where the last frame's next character goes,
  // without showing it (text written straight to the terminal goes there).
  void placeCursor(std::string& out);
  // Bytes that give the terminal back: attributes and character set reset, the cursor where
  // the last frame's next character goes (`placeCursor` false: where it stands), visible and
  // in the terminal's default shape.
  std::string restoreSequence(bool place_cursor = true) const;

  // The notice shown where a terminal smaller than the screen has room beside the window.
  static constexpr std::string_view kSmallNotice = "Terminal smaller than 80x25";

 private:
  struct Window {
    int top = 1;   // the screen row on the terminal's first row
    int left = 1;  // the screen column on the terminal's first column
    int rows = ports::kScreenRows;
    int columns = ports::kScreenColumns;
  };
  Window windowFor(const ports::ScreenImage& image) const;
  ports::CursorPosition shownCursor(const ports::ScreenImage& image) const;
  void drawNotice(std::string& out);
  void moveTo(int row, int column, std::string& out);
  void setAttribute(std::uint8_t attribute, std::string& out);
  void setLineDrawing(bool on, std::string& out);
  void putGlyph(std::uint8_t code, std::string& out);
  void setCursorShape(ports::CursorShape shape, std::string& out);
  void hideCursor(std::string& out);

  Options options_;
  TerminalSize size_;
  ports::ScreenImage drawn_;
  Window drawnWindow_;
  bool hasDrawn_ = false;

  // What the terminal is known to show; 0 or -1: unknown, so the next use sets it.
  int row_ = 0;
  int column_ = 0;
  int attribute_ = -1;
  int cursorVisible_ = -1;
  int cursorShape_ = -1;
  int lineDrawing_ = -1;
};

}  // namespace host
