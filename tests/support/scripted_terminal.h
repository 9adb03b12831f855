// A terminal for headless tests: keys come from a script, the screen image is recorded, and
// running out of keys ends input (so a test can never hang waiting for a key).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/key.h"
#include "host/terminal.h"

namespace testing_support {

class ScriptedTerminal : public host::Terminal {
 public:
  void present(const host::ScreenImage& image) noexcept override {
    last_image = image;
    ++presents;
  }
  void beep() noexcept override { ++beeps; }
  std::optional<host::Key> takeKey() override {
    if (keys.empty()) return std::nullopt;
    host::Key key = keys.front();
    keys.pop_front();
    return key;
  }
  void waitForInput() override {
    if (keys.empty()) throw host::InputEnded{};
  }
  void discardTypeAhead() override { keys.clear(); }
  bool interactive() const override { return is_interactive; }
  void writeStandardOutput(std::string_view bytes) override { standard_output += bytes; }

  // Queues ordinary characters, one key each.
  ScriptedTerminal& type(std::string_view text) {
    for (char c : text) keys.push_back(host::Key::Character(static_cast<std::uint8_t>(c)));
    return *this;
  }
  ScriptedTerminal& press(host::Key key) {
    keys.push_back(key);
    return *this;
  }

  std::deque<host::Key> keys;
  host::ScreenImage last_image;
  int presents = 0;
  int beeps = 0;
  bool is_interactive = true;
  std::string standard_output;
};

}  // namespace testing_support
