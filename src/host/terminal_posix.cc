// The real console: reads keys in poll() (no busy waiting), draws frames in one write.
#include "host/terminal_posix.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dosfs/cp437.h"
#include "dosfs/mounts.h"
#include "host/poll_timeout.h"

namespace host {
namespace {

constexpr std::size_t kReadChunk = 4096;
// How long a full output may stall a frame before the frame is given up.
constexpr std::chrono::milliseconds kWriteStall{1000};
constexpr std::uint8_t kCtrlL = 12;

bool IsLinuxConsole() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

// The locale's character set: the first of LC_ALL, LC_CTYPE and LANG that is set decides, as
// for setlocale; CORVANDELIX_UTF8=1 says UTF-8 whatever the locale.
bool WritesUtf8() {
  const char* forced = std::getenv("CORVANDELIX_UTF8");
  if (forced != nullptr && std::strcmp(forced, "1") == 0) return true;
  return dosfs::EnvironmentLocaleIsUtf8();
}

}  // namespace

PosixTerminal::PosixTerminal(int input_fd, int output_fd)
    : inputFd_(input_fd),
      outputFd_(output_fd),
      session_(input_fd, output_fd),
      interactive_(session_.inputIsTerminal() && session_.outputIsTerminal()),
      decoder_(KeyDecoder::Options{.lineFeedIsEnter = !session_.inputIsTerminal()}),
      renderer_(Renderer::Options{.linuxConsole = IsLinuxConsole(), .utf8 = WritesUtf8()}) {
  renderer_.resize(querySize());
  if (interactive_) queryCursor();
}

PosixTerminal::~PosixTerminal() {
  restore();
}

TerminalSize PosixTerminal::querySize() const {
  winsize size{};
  if (!session_.outputIsTerminal() || ioctl(outputFd_, TIOCGWINSZ, &size) != 0) return {};
  if (size.ws_row == 0 || size.ws_col == 0) return {};  // a pseudo-terminal never sized
  return TerminalSize{size.ws_row, size.ws_col};
}

void PosixTerminal::queryCursor() {
  decoder_.expectCursorReport(true);
  write("\x1b[6n");
  const auto deadline = std::chrono::steady_clock::now() + kCursorQueryWait;
  for (;;) {
    if (const auto report = decoder_.takeCursorReport()) {
      startCursor_.row = std::clamp(report->row, 1, ports::kScreenRows);
      startCursor_.column = std::clamp(report->column, 1, ports::kScreenColumns);
      return;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero() || inputEnded_) return;
    // Keys typed meanwhile stay queued; a late answer is still recognised and dropped.
    readInput(left);
  }
}

PosixTerminal::Wake PosixTerminal::readInput(
    std::optional<std::chrono::steady_clock::duration> wait) {
  std::array<pollfd, 2> fds{};
  fds[0] = {inputFd_, POLLIN, 0};
  fds[1] = {session_.signals().eventFd(), POLLIN, 0};
  const nfds_t count = inputEnded_ ? 1 : 2;
  pollfd* first = inputEnded_ ? &fds[1] : &fds[0];
  const int ready = poll(first, count, PollTimeout(wait));
  if (ready < 0) return errno == EINTR ? Wake::Signal : Wake::Timeout;
  if (ready == 0) return Wake::Timeout;
  Wake wake = Wake::Timeout;
  if (fds[1].revents != 0) {
    serviceSignals();
    wake = Wake::Signal;
  }
  if (!inputEnded_ && fds[0].revents != 0) {
    std::array<char, kReadChunk> buffer{};
    const ssize_t got = read(inputFd_, buffer.data(), buffer.size());
    if (got > 0) {
      decoder_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      if (decoder_.takeBeeps() > 0) beep();
      return Wake::Input;
    }
    // End of file, a hung-up terminal (EIO) or a closed descriptor: input has ended.
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) inputEnded_ = true;
    if ((fds[0].revents & POLLNVAL) != 0) inputEnded_ = true;
    return Wake::Input;
  }
  return wake;
}

void PosixTerminal::serviceSignals() noexcept {
  bool whole = false;
  for (const SignalEvent event : session_.signals().takeEvents()) whole |= handle(event);
  if (whole) repaint();
}

void PosixTerminal::signalArrived(SignalEvent event) noexcept {
  if (handle(event)) repaint();
}

bool PosixTerminal::handle(SignalEvent event) noexcept {
  switch (event) {
    case SignalEvent::Break:
      decoder_.pushKey(ports::Key::BreakKey());
      return false;
    case SignalEvent::Resize:
    case SignalEvent::Resumed:
      // Every change of size repaints everything, also one that ends at the size drawn for:
      // the terminal may have reflowed or cut what was on it meanwhile.
      renderer_.resize(querySize());
      renderer_.invalidate();
      return true;
  }
  return false;
}

void PosixTerminal::repaint() noexcept {
  if (session_.ended() || !presented_ || renderer_.hasDrawn()) return;
  const ports::ScreenImage image = renderer_.drawn();
  draw(image);
}

std::optional<ports::Key> PosixTerminal::takeKey() {
  if (!decoder_.hasKey() && !inputEnded_) readInput(std::chrono::steady_clock::duration::zero());
  std::optional<ports::Key> key = decoder_.takeKey();
  // Ctrl-L repaints the whole terminal at the next present, before the next wait for a key;
  // the key still goes to the program.
  if (key && *key == ports::Key::Character(kCtrlL)) renderer_.invalidate();
  return key;
}

void PosixTerminal::waitForInput() {
  for (;;) {
    if (decoder_.hasKey()) return;
    if (inputEnded_) {
      decoder_.timePassed();
      if (decoder_.hasKey()) return;
      throw ports::InputEnded{};
    }
    const bool holding = decoder_.holdingBytes();
    const Wake wake = holding ? readInput(KeyDecoder::kEscapeWait) : readInput(std::nullopt);
    if (wake == Wake::Timeout && holding) decoder_.timePassed();
  }
}

void PosixTerminal::discardTypeAhead() {
  // Input that is not a terminal is a script: every byte of it was meant.
  if (!session_.inputIsTerminal()) return;
  tcflush(inputFd_, TCIFLUSH);
  decoder_.discardKeys();
}

void PosixTerminal::present(const ports::ScreenImage& image) noexcept {
  if (session_.ended()) return;
  serviceSignals();
  draw(image);
}

void PosixTerminal::draw(const ports::ScreenImage& image) noexcept {
  frame_.clear();
  renderer_.render(image, frame_);
  presented_ = true;
  // Also after an empty frame: a cursor that moved while hidden is where the end leaves it.
  session_.setRestoreBytes(renderer_.restoreSequence(!wroteBehindScreen_));
  if (frame_.empty()) return;
  write(frame_);
}

void PosixTerminal::beep() noexcept {
  write("\a");
}

void PosixTerminal::writeStandardOutput(std::string_view bytes) {
  // At the logical cursor, behind what the screen shows there; the end leaves the cursor
  // behind these bytes rather than moving it back over them.
  frame_.clear();
  renderer_.placeCursor(frame_);
  frame_ += bytes;
  write(frame_);
  wroteBehindScreen_ = true;
  session_.setRestoreBytes(renderer_.restoreSequence(false));
}

void PosixTerminal::restore() noexcept {
  session_.end();
}

void PosixTerminal::write(std::string_view bytes) noexcept {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t written = ::write(outputFd_, data, size);
    if (written >= 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd out{outputFd_, POLLOUT, 0};
      if (poll(&out, 1, PollTimeout(kWriteStall)) > 0) continue;
    }
    return;  // the output is gone: nothing sensible is left to do with the frame
  }
}

void RequireCursorAddressing() {
  // Output that is not a terminal is a script's file or pipe: the type of a terminal says
  // nothing about it.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0 && isatty(STDOUT_FILENO) == 1) {
    throw dosfs::ConfigurationError("TERM=dumb: this terminal cannot place the cursor");
  }
}

std::unique_ptr<PosixTerminal> OpenTerminal() {
  return std::make_unique<PosixTerminal>(STDIN_FILENO, STDOUT_FILENO);
}

void ReportEnd(const std::string& message, bool cursor_at_line_start) {
  if (isatty(STDERR_FILENO) == 1 && !cursor_at_line_start) std::fputs("\n", stderr);
  std::fprintf(stderr, "corvandelix: %s\n", message.c_str());
}

}  // namespace host
