// Signals while the terminal is held: SIGINT (Ctrl-Break), SIGWINCH and resumption arrive
// as events on a self-pipe, read by the terminal's poll(); ending and crashing signals give
// the terminal back first and then take their default action; SIGTSTP gives it back, stops,
// and takes it again on SIGCONT.
#pragma once

#include <vector>

namespace host {

enum class SignalEvent : char { Break = 'B', Resize = 'W', Resumed = 'C' };

// Both hooks run inside signal handlers and must be async-signal-safe.
struct SignalHooks {
  void (*giveBack)() noexcept = nullptr;  // the terminal as it was before the program
  void (*takeOver)() noexcept = nullptr;  // the program's modes again after a stop
};

// Installs the handlers for the life of the object (one at a time per process) and puts
// the previous dispositions back at its end.
class SignalHandlers {
 public:
  explicit SignalHandlers(SignalHooks hooks);
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // Readable when an event is waiting; never blocks.
  int eventFd() const;
  // The events that arrived since the last call, in order.
  std::vector<SignalEvent> takeEvents();
};

}  // namespace host
