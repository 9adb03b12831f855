// Signals while the terminal is held: SIGINT (Ctrl-Break), SIGWINCH and resumption arrive
// as events on a self-pipe, read by the terminal's poll(); ending and crashing signals give
// the terminal back first and then take their default action; SIGTSTP gives it back, stops,
// and takes it again on SIGCONT. While a child runs, SIGTERM and SIGHUP wait on the same pipe
// until the child's group has been ended.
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

// For the life of the object SIGTERM and SIGHUP are posted on the self-pipe instead of acting
// at once, so a runner can end its child's group before the program's own handling follows.
// Uses the pipe of the SignalHandlers in place, or one of its own when there is none. One at a
// time per process.
class HeldEndSignals {
 public:
  HeldEndSignals();
  // Puts the immediate handling back and the other events back on the pipe, then raises an
  // end signal that was held and not yet handed out, so none is lost.
  ~HeldEndSignals();
  HeldEndSignals(const HeldEndSignals&) = delete;
  HeldEndSignals& operator=(const HeldEndSignals&) = delete;

  // Readable when an event is waiting; never blocks.
  int eventFd() const;
  // The first end signal that arrived, 0 when none; other events are kept for the terminal.
  int takeEndSignal();
  // Puts the immediate handling back and raises `signal_number` through it.
  void release(int signal_number);

 private:
  void restore() noexcept;

  bool own_pipe_ = false;
  bool held_ = true;
  int end_signal_ = 0;
  std::vector<SignalEvent> kept_;
};

}  // namespace host
