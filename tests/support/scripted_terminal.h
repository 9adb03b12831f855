// A terminal for headless tests: keys come from a script, the screen image is recorded, and
// running out of keys ends input (so a test can never hang waiting for a key); the rows of a
// screen image as the text the tests compare.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ports/key.h"
#include "ports/terminal.h"

namespace testing_support {

// Row `row` (1-based) of `image` as its code page 437 bytes, trailing blanks dropped.
inline std::string RowText(const ports::ScreenImage& image, int row) {
  std::string text;
  for (const ports::Cell& cell : image.cells[static_cast<std::size_t>(row - 1)]) {
    text.push_back(static_cast<char>(cell.character));
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Whether some row of `image` shows `text`.
inline bool ScreenShows(const ports::ScreenImage& image, std::string_view text) {
  for (int row = 1; row <= ports::kScreenRows; ++row) {
    if (RowText(image, row).find(text) != std::string::npos) return true;
  }
  return false;
}

// Whether every row of `image` is blank.
inline bool ScreenBlank(const ports::ScreenImage& image) {
  for (int row = 1; row <= ports::kScreenRows; ++row) {
    if (!RowText(image, row).empty()) return false;
  }
  return true;
}

class ScriptedTerminal : public ports::Terminal {
 public:
  void present(const ports::ScreenImage& image) noexcept override {
    lastImage = image;
    ++presents;
  }
  void beep() noexcept override { ++beeps; }
  std::optional<ports::Key> takeKey() override {
    if (keys.empty()) return std::nullopt;
    ports::Key key = keys.front();
    keys.pop_front();
    return key;
  }
  void waitForInput() override {
    if (keys.empty()) throw ports::InputEnded{};
  }
  void discardTypeAhead() override { keys.clear(); }
  bool interactive() const override { return isInteractive; }
  void writeStandardOutput(std::string_view bytes) override { standardOutput += bytes; }

  // Queues ordinary characters, one key each.
  ScriptedTerminal& type(std::string_view text) {
    for (char c : text) keys.push_back(ports::Key::Character(static_cast<std::uint8_t>(c)));
    return *this;
  }
  ScriptedTerminal& press(ports::Key key) {
    keys.push_back(key);
    return *this;
  }

  std::deque<ports::Key> keys;
  ports::ScreenImage lastImage;
  int presents = 0;
  int beeps = 0;
  bool isInteractive = true;
  std::string standardOutput;
};

}  // namespace testing_support
