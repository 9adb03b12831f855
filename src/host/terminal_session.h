// The terminal held for the run: raw mode, the terminal modes the program turns on
// (meta sends escape, bracketed paste), and the signal handlers. Its end gives everything
// back: modes, attributes, the cursor shown in its default shape at the logical cursor.
#pragma once

#include <memory>
#include <string_view>

#include "host/signals.h"

namespace host {

class TerminalSession {
 public:
  // Holds `input_fd` (raw mode when it is a terminal) and `output_fd` (modes when it is
  // one). One session at a time per process.
  TerminalSession(int input_fd, int output_fd);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool inputIsTerminal() const;
  bool outputIsTerminal() const;

  // Gives the terminal back now; later calls and the destructor do nothing more.
  void end() noexcept;
  bool ended() const { return ended_; }

  // For a while (a command that reads the terminal itself): the modes as they were before
  // the program, then the program's own again (set afresh even when they seem held, since a
  // child may have changed them behind the program's back).
  void restoreModes() noexcept;
  void applyModes() noexcept;

  // Bytes written when the terminal is given back, before the modes are undone: the
  // renderer's attribute reset and cursor. Safe to call at any time, also during a signal.
  void setRestoreBytes(std::string_view bytes) noexcept;

  SignalHandlers& signals() { return *signals_; }

 private:
  bool ended_ = false;
  std::unique_ptr<SignalHandlers> signals_;
};

}  // namespace host
