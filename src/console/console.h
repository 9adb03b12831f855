// The console of the run: the text screen, the keyboard over the host terminal, and the
// beep. Every screen and key operation of the program goes through one Console.
#pragma once

#include <optional>
#include <string>

#include "console/text_screen.h"
#include "ports/terminal.h"

namespace console {

class Keyboard {
 public:
  Keyboard(ports::Terminal& terminal, const TextScreen& screen)
      : terminal_(terminal), screen_(screen) {}

  // The key waiting as a key text, or the empty text at once. Ctrl-Break and extended keys
  // the keyboard does not report are discarded.
  std::string pollKey();
  // Waits for a key; reported extended keys and Ctrl-Break give the one character 0.
  std::string waitKey();
  // The next key for line entry, waiting for it; Unreported keys are discarded.
  ports::Key waitRawKey();
  bool keyWaiting();
  // Shows the screen and sleeps until a key may be waiting (the menu's idle pass).
  void idle();
  void discardTypeAhead() {
    peeked_.reset();
    terminal_.discardTypeAhead();
  }

 private:
  ports::Terminal& terminal_;
  const TextScreen& screen_;
  std::optional<ports::Key> peeked_;
};

struct Console {
  explicit Console(ports::Terminal& terminal_in, int start_row = 1, int start_column = 1)
      : terminal(terminal_in), screen(start_row, start_column), keyboard(terminal_in, screen) {}

  void beep() { terminal.beep(); }
  void present() { terminal.present(screen.image()); }

  ports::Terminal& terminal;
  TextScreen screen;
  Keyboard keyboard;
};

}  // namespace console
