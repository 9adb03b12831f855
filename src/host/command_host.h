// What the command runner needs from the real terminal beyond ports::Terminal: the user's raw
// input, a way to set the program's own modes again once a child has had the keyboard, and the
// signal events that concern the screen while a child runs.
#pragma once

#include <string>

#include "host/signals.h"

namespace host {

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // The descriptor the user's bytes arrive on, read by the runner while a child runs; -1 for
  // none.
  virtual int inputFd() const = 0;
  // Bytes the terminal has read from inputFd() but not yet delivered as keys: type-ahead that
  // belongs to the child. Taken once, before the child starts.
  virtual std::string takePendingInput() { return {}; }
  // Called after every child: puts the program's terminal modes back.
  virtual void reapplyModes() noexcept {}
  // A resize or a resumption that arrived while a child runs: the terminal is repainted whole
  // at once, as the child's output goes on being drawn.
  virtual void signalArrived(SignalEvent /*event*/) noexcept {}
};

}  // namespace host
