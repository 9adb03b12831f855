// Signals while the terminal is held: SIGINT (Ctrl-Break), SIGWINCH and resumption arrive
// as events on a self-pipe, read by the terminal's poll(); ending and crashing signals give
// the terminal back first and then take their default action; SIGTSTP gives it back, stops,
// and takes it again on SIGCONT. While a child runs, SIGTERM and SIGHUP are held in a flag
// that the pipe only wakes for, until the child's group has been ended, and the runner is the
// one reader of the pipe.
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
  // The events that arrived since the last call, in order; none while a HeldEndSignals
  // exists, whose holder reads them instead.
  std::vector<SignalEvent> takeEvents();
};

// For the life of the object SIGTERM and SIGHUP are held instead of acting at once, so a
// runner can end its child's group before the program's own handling follows: the first one
// is kept in a flag, and the self-pipe only wakes the runner, so a reader of the pipe cannot
// lose it. The holder is the pipe's one reader meanwhile. Uses the pipe of the SignalHandlers
// in place, or one of its own when there is none. One at a time per process.
class HeldEndSignals {
 public:
  HeldEndSignals();
  // Puts the immediate handling back and the events left for the terminal back on the pipe,
  // then raises an end signal that was held and not yet released, so none is lost.
  ~HeldEndSignals();
  HeldEndSignals(const HeldEndSignals&) = delete;
  HeldEndSignals& operator=(const HeldEndSignals&) = delete;

  // Readable when an event is waiting; never blocks.
  int eventFd() const;
  // The first end signal that arrived, 0 when none. Look before every wait on eventFd(): the
  // byte that woke for it may already have been read.
  int endSignal() const;
  // The other events that arrived since the last call, in order, for the holder to handle.
  std::vector<SignalEvent> takeEvents();
  // An event the holder leaves to the terminal: back on the pipe when the hold ends.
  void leaveForTerminal(SignalEvent event);
  // Puts the immediate handling back and raises `signal_number` through it.
  void release(int signal_number);

 private:
  void restore() noexcept;

  bool ownPipe_ = false;
  bool held_ = true;
  int endSignal_ = 0;
  std::vector<SignalEvent> left_;
};

}  // namespace host
