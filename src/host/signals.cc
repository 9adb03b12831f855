// Signal handlers over a self-pipe; the ending signals restore and re-raise.
#include "host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "host/dosfs/errno_codes.h"

namespace host {
namespace {

// Signals that end the program by default: the terminal is given back before they do.
constexpr std::array kEndingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                       SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
constexpr std::array kEventSignals = {SIGINT, SIGWINCH, SIGCONT, SIGTSTP};

int g_pipe[2] = {-1, -1};
SignalHooks g_hooks;
struct sigaction g_previous[NSIG];

void Post(SignalEvent event) {
  const char byte = static_cast<char>(event);
  // A full pipe already holds events enough to wake the reader.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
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
      if (g_hooks.giveBack) g_hooks.giveBack();
      SetDefaultAndRaise(sig);
      break;
  }
  errno = saved_errno;
}

}  // namespace

SignalHandlers::SignalHandlers(SignalHooks hooks) {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    dosfs::RaiseErrno(errno, "signal pipe", ports::codes::kTooManyFiles);
  }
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
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int SignalHandlers::eventFd() const {
  return g_pipe[0];
}

std::vector<SignalEvent> SignalHandlers::takeEvents() {
  std::vector<SignalEvent> events;
  std::array<char, 64> buffer{};
  for (;;) {
    const ssize_t got = read(g_pipe[0], buffer.data(), buffer.size());
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      events.push_back(static_cast<SignalEvent>(buffer[static_cast<std::size_t>(i)]));
    }
  }
  return events;
}

}  // namespace host
