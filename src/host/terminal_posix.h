// The real console: a Linux terminal (or, when standard input or output is not one, plain
// bytes in and escape sequences out) behind the ports::Terminal interface.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_host.h"
#include "host/key_decoder.h"
#include "host/renderer.h"
#include "host/terminal_session.h"
#include "ports/terminal.h"

namespace host {

class PosixTerminal final : public ports::Terminal, public CommandHost {
 public:
  // How long the start waits for the answer to the cursor position query.
  static constexpr std::chrono::milliseconds kCursorQueryWait{300};

  // Takes over `input_fd` and `output_fd` for the run; on a terminal, asks where its cursor
  // stands.
  PosixTerminal(int input_fd, int output_fd);
  ~PosixTerminal() override;

  void present(const ports::ScreenImage& image) noexcept override;
  void beep() noexcept override;
  std::optional<ports::Key> takeKey() override;
  void waitForInput() override;
  void discardTypeAhead() override;
  bool interactive() const override { return interactive_; }
  void writeStandardOutput(std::string_view bytes) override;

  // Where the terminal's cursor stood at start, limited to the screen (row 1 to 25,
  // column 1 to 80); row 1, column 1 when the terminal did not answer.
  ports::CursorPosition startCursor() const { return startCursor_; }

  // Gives the terminal back now (before a message on standard error, say); the destructor
  // does it otherwise. Later presents draw nothing.
  void restore() noexcept;

  // For the command runner, which reads the keys itself while a command runs: the input
  // descriptor, the type-ahead read but not yet taken (it belongs to the child), and the
  // program's modes set again after the child.
  int inputFd() const override { return inputFd_; }
  std::string takePendingInput() override { return decoder_.takeUndelivered(); }
  void reapplyModes() noexcept override { session_.applyModes(); }
  // The modes as before the program, then the program's own again (after a child that used
  // the terminal itself changed them).
  void restoreModes() noexcept { session_.restoreModes(); }
  void applyModes() noexcept { session_.applyModes(); }
  // Readable when a signal event waits; serviceSignals() handles them (a resize repaints,
  // SIGINT queues Ctrl-Break).
  int signalFd() { return session_.signals().eventFd(); }
  void serviceSignals() noexcept;
  void signalArrived(SignalEvent event) noexcept override;

 private:
  enum class Wake { Timeout, Input, Signal };
  // True when the event asks for the whole terminal to be repainted.
  bool handle(SignalEvent event) noexcept;
  void repaint() noexcept;
  // Waits at most `wait` (none: until input or a signal) for input.
  Wake readInput(std::optional<std::chrono::steady_clock::duration> wait);
  void queryCursor();
  void draw(const ports::ScreenImage& image) noexcept;
  void write(std::string_view bytes) noexcept;
  TerminalSize querySize() const;

  int inputFd_;
  int outputFd_;
  TerminalSession session_;
  bool interactive_;
  KeyDecoder decoder_;
  Renderer renderer_;
  std::string frame_;
  bool presented_ = false;
  bool inputEnded_ = false;
  bool wroteBehindScreen_ = false;
  ports::CursorPosition startCursor_;
};

// Throws dosfs::ConfigurationError when standard output is a terminal that cannot place the
// cursor (TERM=dumb); an unset TERM is taken as xterm-compatible.
void RequireCursorAddressing();

// The terminal of the run on standard input and output.
std::unique_ptr<PosixTerminal> OpenTerminal();

// The line that says why the program ended, on standard error: on a fresh line below what the
// screen shows when standard error is the terminal and the cursor is not at a line's start.
void ReportEnd(const std::string& message, bool cursor_at_line_start);

}  // namespace host
