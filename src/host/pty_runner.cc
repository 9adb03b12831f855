// The pseudo-terminal runner: end signals held from before the fork, the child started on its
// pty, then one session over it.
#include "host/pty_runner.h"

#include "host/pty_child.h"
#include "host/pty_session.h"
#include "host/signals.h"

namespace host {

ports::ProcessEnd PtyRunner::run(const ports::ProcessStart& start, ports::ScreenImage& image,
                                 ports::Terminal& display) {
  HeldEndSignals end_signals;
  PtyChild child(start);
  PtySession session(child, end_signals, input_, image, display);
  return session.run();
}

}  // namespace host
