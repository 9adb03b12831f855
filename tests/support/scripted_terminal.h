// A terminal for headless tests: keys come from a script, the screen image is recorded, and
// running out of keys ends input (so a test can never hang waiting for a key).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ports/key.h"
#include "ports/terminal.h"

namespace testing_support {

class ScriptedTerminal : public ports::Terminal {
 public:
  void present(const ports::ScreenImage& image) noexcept override {
    last_image = image;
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
  bool interactive() const override { return is_interactive; }
  void writeStandardOutput(std::string_view bytes) override { standard_output += bytes; }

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
  ports::ScreenImage last_image;
  int presents = 0;
  int beeps = 0;
  bool is_interactive = true;
  std::string standard_output;
};

}  // namespace testing_support
