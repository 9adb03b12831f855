// Signal handlers over a self-pipe; the ending signals restore and re-raise, or are held in a
// flag while a child runs.
#include "host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "dosfs/errno_codes.h"

namespace host {
namespace {

// Signals that end the program by default: the terminal is given back before they do.
constexpr std::array kEndingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                       SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
constexpr std::array kEventSignals = {SIGINT, SIGWINCH, SIGCONT, SIGTSTP};
// The ending signals a runner holds back; the byte that wakes for one is its own number, which
// is no SignalEvent.
constexpr std::array kHeldSignals = {SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
SignalHooks g_hooks;
struct sigaction g_previous[NSIG];
volatile sig_atomic_t g_holding_end = 0;
// The first end signal held, 0 for none: the flag, not the byte, is the truth.
volatile sig_atomic_t g_end_signal = 0;

void Post(char byte) {
  // A full pipe already holds events enough to wake the reader.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
}

void Post(SignalEvent event) {
  Post(static_cast<char>(event));
}

bool IsHeld(int sig) {
  for (int held : kHeldSignals) {
    if (sig == held) return true;
  }
  return false;
}

bool IsEvent(char byte) {
  for (const SignalEvent event : {SignalEvent::Break, SignalEvent::Resize, SignalEvent::Resumed}) {
    if (byte == static_cast<char>(event)) return true;
  }
  return false;
}

void OpenPipe() {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    dosfs::RaiseErrno(errno, "signal pipe", ports::codes::kTooManyFiles);
  }
}

void ClosePipe() {
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

// Every byte waiting on the pipe, in order.
std::vector<char> TakeBytes() {
  std::vector<char> bytes;
  std::array<char, 64> buffer{};
  for (;;) {
    const ssize_t got = read(g_pipe[0], buffer.data(), buffer.size());
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  return bytes;
}

// The events waiting on the pipe, in order; the bytes that only woke for an end signal go.
std::vector<SignalEvent> TakeEvents() {
  std::vector<SignalEvent> events;
  for (const char byte : TakeBytes()) {
    if (IsEvent(byte)) events.push_back(static_cast<SignalEvent>(byte));
  }
  return events;
}

void SetDefaultAndRaise(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void Handle(int sig) {
  const int saved_errno = errno;
  switch (sig) {
    case SIGINT:
      Post(SignalEvent::Break);
      break;
    case SIGWINCH:
      Post(SignalEvent::Resize);
      break;
    case SIGCONT:
      if (g_hooks.takeOver) g_hooks.takeOver();
      Post(SignalEvent::Resumed);
      break;
    case SIGTSTP:
      if (g_hooks.giveBack) g_hooks.giveBack();
      SetDefaultAndRaise(SIGTSTP);  // stops here until SIGCONT
      Install(SIGTSTP, Handle);
      if (g_hooks.takeOver) g_hooks.takeOver();
      Post(SignalEvent::Resumed);
      break;
    default:
      if (g_holding_end && IsHeld(sig)) {
        if (g_end_signal == 0) g_end_signal = sig;
        Post(static_cast<char>(sig));
        break;
      }
      if (g_hooks.giveBack) g_hooks.giveBack();
      SetDefaultAndRaise(sig);
      break;
  }
  errno = saved_errno;
}

}  // namespace

SignalHandlers::SignalHandlers(SignalHooks hooks) {
  OpenPipe();
  g_hooks = hooks;
  for (int sig : kEventSignals) {
    sigaction(sig, nullptr, &g_previous[sig]);
    Install(sig, Handle);
  }
  for (int sig : kEndingSignals) {
    sigaction(sig, nullptr, &g_previous[sig]);
    Install(sig, Handle);
  }
}

SignalHandlers::~SignalHandlers() {
  for (int sig : kEventSignals) sigaction(sig, &g_previous[sig], nullptr);
  for (int sig : kEndingSignals) sigaction(sig, &g_previous[sig], nullptr);
  g_hooks = {};
  ClosePipe();
}

int SignalHandlers::eventFd() const {
  return g_pipe[0];
}

std::vector<SignalEvent> SignalHandlers::takeEvents() {
  if (g_holding_end) return {};
  return TakeEvents();
}

HeldEndSignals::HeldEndSignals() {
  g_end_signal = 0;
  g_holding_end = 1;
  if (g_pipe[0] >= 0) return;  // the handlers in place post them
  try {
    OpenPipe();
  } catch (...) {
    g_holding_end = 0;
    throw;
  }
  ownPipe_ = true;
  for (int sig : kHeldSignals) {
    sigaction(sig, nullptr, &g_previous[sig]);
    Install(sig, Handle);
  }
}

HeldEndSignals::~HeldEndSignals() {
  restore();
  if (endSignal_ != 0) raise(endSignal_);
}

int HeldEndSignals::eventFd() const {
  return g_pipe[0];
}

int HeldEndSignals::endSignal() const {
  return g_end_signal;
}

std::vector<SignalEvent> HeldEndSignals::takeEvents() {
  return TakeEvents();
}

void HeldEndSignals::leaveForTerminal(SignalEvent event) {
  left_.push_back(event);
}

void HeldEndSignals::release(int signal_number) {
  restore();
  endSignal_ = 0;
  raise(signal_number);
}

void HeldEndSignals::restore() noexcept {
  if (!held_) return;
  held_ = false;
  // The previous handling first: a signal arriving in between is still posted, not lost.
  if (ownPipe_) {
    for (int sig : kHeldSignals) sigaction(sig, &g_previous[sig], nullptr);
  }
  g_holding_end = 0;
  endSignal_ = g_end_signal;
  g_end_signal = 0;
  if (ownPipe_) {
    ClosePipe();
    return;
  }
  for (const SignalEvent event : left_) Post(event);
}

}  // namespace host
