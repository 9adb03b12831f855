// The run of a child on its pseudo-terminal: its output into the emulation, shown at most at
// the present rate; the user's bytes to it; its end, then a bounded drain; end signals first,
// the other signal events as they come (Ctrl-Break to the child, a resize to the terminal).
#include "host/pty_session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/poll_timeout.h"

namespace host {
namespace {

using std::chrono::milliseconds;

// Output is shown at most once in this interval: at once when the last frame is older, else
// when the interval has passed, however fast it arrives.
constexpr milliseconds kPresentInterval{16};
// Once the child has ended, how long a grandchild holding the pty open may keep us reading.
constexpr milliseconds kDrainBound{500};
// Without pidfd support the loop looks for the child's end this often.
constexpr milliseconds kReapPoll{50};
// The user's bytes the child has not read yet beyond this are dropped, as a full keyboard
// buffer drops keys.
constexpr std::size_t kInputLimit = 64 * 1024;
// One read of the child's output; one read of the user's keys.
constexpr std::size_t kOutputChunk = 65536;
constexpr std::size_t kInputChunk = 4096;

}  // namespace

PtySession::PtySession(PtyChild& child, HeldEndSignals& end_signals, CommandHost* input,
                       ports::ScreenImage& image, ports::Terminal& display)
    : child_(child),
      endSignals_(end_signals),
      input_(input),
      image_(image),
      display_(display),
      toChild_(input != nullptr ? input->takePendingInput() : std::string{}),
      grid_(image, [this](std::string_view reply) { toChild_.append(reply); }),
      inputFd_(input != nullptr ? input->inputFd() : -1),
      inputOpen_(inputFd_ >= 0) {}

void PtySession::Watch::add(int fd, short events, Source source) {
  fds[count] = {fd, events, 0};
  sources[count] = source;
  ++count;
}

ports::ProcessEnd PtySession::run() {
  image_.cursorVisible = true;
  display_.present(image_);
  // That frame is the screen before the child: its first output is shown at once.
  lastPresent_ = Clock::now() - kPresentInterval;
  while (!signalled_) {
    // Before every wait: the byte that woke for an end signal may have gone to an earlier read.
    endSignal();
    if (signalled_) break;
    if (child_.group().pidfd() < 0) childMayHaveEnded();
    if (drained()) break;
    Watch watch = watches();
    const int ready = ::poll(watch.fds.data(), watch.count, PollTimeout(nextWait()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready > 0) dispatch(watch);
    if (!signalled_ && dirty_ && Clock::now() - lastPresent_ >= kPresentInterval) show();
  }
  // Ended from outside, the run did not succeed.
  if (signalled_) return {{grid_.cursorRow(), grid_.cursorColumn()}, 128 + SIGTERM};
  return finish();
}

PtySession::Watch PtySession::watches() const {
  Watch watch;
  // First, so an end signal is handled before anything else that turn.
  watch.add(endSignals_.eventFd(), POLLIN, Source::EndSignal);
  if (masterOpen_) {
    const short events = static_cast<short>(POLLIN | (toChild_.empty() ? 0 : POLLOUT));
    watch.add(child_.master(), events, Source::ChildOutput);
  }
  if (inputOpen_) watch.add(inputFd_, POLLIN, Source::UserInput);
  if (!ended_ && child_.group().pidfd() >= 0) {
    watch.add(child_.group().pidfd(), POLLIN, Source::ChildEnd);
  }
  return watch;
}

// The nearest of the three deadlines: a frame waiting, the drain bound, the next look for the
// child's end without a pidfd; none when nothing is due.
std::optional<PtySession::Clock::duration> PtySession::nextWait() const {
  const auto now = Clock::now();
  std::optional<Clock::time_point> nearest;
  const auto consider = [&nearest](Clock::time_point deadline) {
    if (!nearest || deadline < *nearest) nearest = deadline;
  };
  if (dirty_) consider(lastPresent_ + kPresentInterval);
  if (ended_) {
    consider(drainDeadline_);
  } else if (child_.group().pidfd() < 0) {
    consider(now + kReapPoll);
  }
  if (!nearest) return std::nullopt;
  return *nearest - now;
}

void PtySession::dispatch(const Watch& watch) {
  for (nfds_t i = 0; i < watch.count && !signalled_; ++i) {
    const short events = watch.fds[i].revents;
    switch (watch.sources[i]) {
      case Source::EndSignal:
        if (events & POLLIN) signalEvents();
        break;
      case Source::ChildOutput:
        childOutputReady(events);
        break;
      case Source::UserInput:
        if (events & (POLLIN | POLLHUP)) userInputReady();
        break;
      case Source::ChildEnd:
        if (events & POLLIN) childMayHaveEnded();
        break;
    }
  }
  if (signalled_) return;
  if (!toChild_.empty()) writeToChild();
}

void PtySession::childOutputReady(short events) {
  if (events & (POLLIN | POLLHUP | POLLERR)) {
    std::array<char, kOutputChunk> buffer;
    const ssize_t got = ::read(child_.master(), buffer.data(), buffer.size());
    if (got > 0) {
      grid_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      dirty_ = true;
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      masterOpen_ = false;  // EIO: every holder of the slave side has closed it
    }
  }
  if (events & POLLOUT) writeToChild();
}

void PtySession::userInputReady() {
  std::array<char, kInputChunk> buffer;
  const ssize_t got = ::read(inputFd_, buffer.data(), buffer.size());
  if (got > 0) {
    if (toChild_.size() < kInputLimit) {
      toChild_.append(buffer.data(), static_cast<std::size_t>(got));
    }
  } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
    // The user's input has ended: the child reads end of file, as from a closed keyboard.
    inputOpen_ = false;
    toChild_.push_back(child_.endOfFile());
  }
}

void PtySession::childMayHaveEnded() {
  if (ended_ || !child_.group().ended()) return;
  ended_ = true;
  drainDeadline_ = Clock::now() + kDrainBound;
}

// The runner reads the signal events while the child runs: a SIGINT is the child's, as a Ctrl-C
// typed into its terminal is; a resize or a resumption repaints the terminal now, since the
// child's output keeps drawing on it.
void PtySession::signalEvents() {
  for (const SignalEvent event : endSignals_.takeEvents()) {
    if (event == SignalEvent::Break) {
      toChild_.push_back(child_.interruptCharacter());
    } else if (input_ != nullptr) {
      input_->signalArrived(event);
      dirty_ = true;
    } else {
      endSignals_.leaveForTerminal(event);
    }
  }
  endSignal();
}

// SIGTERM or SIGHUP: the child's group goes first, then the program's own handling of it.
void PtySession::endSignal() {
  const int signal_number = endSignals_.endSignal();
  if (signal_number == 0) return;
  signalled_ = true;
  child_.group().end();
  if (dirty_) show();
  endSignals_.release(signal_number);
}

bool PtySession::drained() const {
  return ended_ && (!masterOpen_ || Clock::now() >= drainDeadline_);
}

ports::ProcessEnd PtySession::finish() {
  grid_.finish();
  const int status = child_.group().reap();
  show();
  if (input_ != nullptr) input_->reapplyModes();
  return {{grid_.cursorRow(), grid_.cursorColumn()}, status};
}

void PtySession::show() {
  image_.cursorRow = grid_.cursorRow();
  image_.cursorColumn = grid_.cursorColumn();
  image_.cursorVisible = grid_.cursorVisible();
  display_.present(image_);
  lastPresent_ = Clock::now();
  dirty_ = false;
}

void PtySession::writeToChild() {
  while (masterOpen_ && !toChild_.empty()) {
    const ssize_t written = ::write(child_.master(), toChild_.data(), toChild_.size());
    if (written > 0) {
      toChild_.erase(0, static_cast<std::size_t>(written));
    } else {
      if (written < 0 && errno == EINTR) continue;
      break;
    }
  }
}

}  // namespace host
