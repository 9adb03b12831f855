// Fuzz target: bytes become keys for line entry (a byte below 8 selects an extended key, a
// break or an unreported key from the byte behind it); the entry must never fail or exceed
// its 255 characters, wherever on the screen it starts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/line_input.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  testing_support::ScriptedTerminal terminal;
  console::Console console(terminal);
  console.screen.moveCursor(data[0] % 25 + 1, data[1] % 80 + 1);
  for (std::size_t i = 2; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte < 8 && i + 1 < size) {
      const std::uint8_t next = data[++i];
      if (byte < 5) {
        terminal.press(ports::Key::Extended(next));
      } else if (byte == 5) {
        terminal.press(ports::Key::BreakKey());
      } else {
        terminal.press(ports::Key::UnreportedKey());
      }
    } else {
      terminal.press(ports::Key::Character(byte));
    }
  }
  try {
    for (;;) {
      const std::string value = console::readLine(console, "P: ", data[0] & 1);
      if (value.size() > console::kLineLimit) std::abort();
    }
  } catch (const ports::InputEnded&) {
  } catch (const console::LineBreak&) {
  }
  return 0;
}
