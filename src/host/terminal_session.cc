// Raw mode and terminal modes, with a restore that signal handlers can run: the state lives
// in one static block, written only outside handlers and read by them.
#include "host/terminal_session.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace host {
namespace {

// xterm's meta-sends-escape (Alt with a key as Esc and the key) and bracketed paste.
constexpr std::string_view kModesOn = "\x1b[?1036h\x1b[?2004h";
constexpr std::string_view kModesOff = "\x1b[?2004l\x1b[?1036l";

struct RestoreBytes {
  std::array<char, 128> bytes{};
  std::size_t size = 0;
};

struct SessionState {
  int inputFd = -1;
  int outputFd = -1;
  bool inputTty = false;
  bool outputTty = false;
  termios saved{};
  termios raw{};
  volatile sig_atomic_t held = 0;  // raw mode and modes applied
  // Two buffers, so a handler reads a complete one while the other is rewritten.
  std::array<RestoreBytes, 2> restore{};
  std::atomic<int> current{0};
};

SessionState g_state;

void WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// A terminal that is not the process's controlling terminal (started under setsid, or by su
// -c) has no foreground group to be in: nothing else can be reading it, so it is the
// program's.
bool InForeground() noexcept {
  if (!g_state.inputTty) return true;
  const pid_t foreground = tcgetpgrp(g_state.inputFd);
  if (foreground < 0) return errno == ENOTTY;
  return foreground == getpgrp();
}

// Async-signal-safe: only tcsetattr and write.
void GiveBack() noexcept {
  if (!g_state.held) return;
  g_state.held = 0;
  if (g_state.outputTty) {
    const RestoreBytes& bytes = g_state.restore[static_cast<std::size_t>(g_state.current.load())];
    WriteAll(g_state.outputFd, bytes.bytes.data(), bytes.size);
    WriteAll(g_state.outputFd, kModesOff.data(), kModesOff.size());
  }
  if (g_state.inputTty) tcsetattr(g_state.inputFd, TCSADRAIN, &g_state.saved);
}

void TakeOver() noexcept {
  if (g_state.held || !InForeground()) return;
  if (g_state.inputTty) tcsetattr(g_state.inputFd, TCSADRAIN, &g_state.raw);
  if (g_state.outputTty) WriteAll(g_state.outputFd, kModesOn.data(), kModesOn.size());
  g_state.held = 1;
}

termios RawFrom(const termios& saved) {
  termios raw = saved;
  // No echo, no line editing, no signals from Ctrl-C, Ctrl-Z or Ctrl-\, no flow control
  // (Ctrl-S and Ctrl-Q are keys), CR kept as CR. Output processing stays as it was.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

TerminalSession::TerminalSession(int input_fd, int output_fd) {
  g_state.inputFd = input_fd;
  g_state.outputFd = output_fd;
  g_state.inputTty = isatty(input_fd) == 1 && tcgetattr(input_fd, &g_state.saved) == 0;
  g_state.outputTty = isatty(output_fd) == 1;
  if (g_state.inputTty) g_state.raw = RawFrom(g_state.saved);
  setRestoreBytes("\x1b[0m\x1b[?25h");
  signals_ = std::make_unique<SignalHandlers>(SignalHooks{GiveBack, TakeOver});
  TakeOver();
}

TerminalSession::~TerminalSession() {
  end();
}

bool TerminalSession::inputIsTerminal() const {
  return g_state.inputTty;
}
bool TerminalSession::outputIsTerminal() const {
  return g_state.outputTty;
}

void TerminalSession::end() noexcept {
  if (ended_) return;
  ended_ = true;
  GiveBack();
  signals_.reset();
}

void TerminalSession::restoreModes() noexcept {
  if (ended_ || !g_state.held) return;
  g_state.held = 0;
  if (g_state.outputTty) WriteAll(g_state.outputFd, kModesOff.data(), kModesOff.size());
  if (g_state.inputTty) tcsetattr(g_state.inputFd, TCSADRAIN, &g_state.saved);
}

void TerminalSession::applyModes() noexcept {
  if (ended_) return;
  g_state.held = 0;
  TakeOver();
}

void TerminalSession::setRestoreBytes(std::string_view bytes) noexcept {
  const int next = 1 - g_state.current.load();
  RestoreBytes& target = g_state.restore[static_cast<std::size_t>(next)];
  target.size = std::min(bytes.size(), target.bytes.size());
  std::memcpy(target.bytes.data(), bytes.data(), target.size);
  g_state.current.store(next);
}

}  // namespace host
