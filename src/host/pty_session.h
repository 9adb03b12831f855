// One run of a started child on the program's screen: a poll() loop over the child's output,
// the user's bytes, the child's end and the held end signals, one method per event.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "host/command_host.h"
#include "host/pty_child.h"
#include "host/signals.h"
#include "host/vterm_grid.h"
#include "ports/process_runner.h"
#include "ports/screen_image.h"
#include "ports/terminal.h"

namespace host {

class PtySession {
 public:
  // `input` as for PtyRunner; `end_signals` held from before the child was started.
  PtySession(PtyChild& child, HeldEndSignals& end_signals, CommandHost* input,
             ports::ScreenImage& image, ports::Terminal& display);

  // Until the child has ended and its output is drained (or the drain bound has passed), or an
  // end signal has ended the child's group; where the child's cursor stands then, and its
  // exit status.
  ports::ProcessEnd run();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Source { EndSignal, ChildOutput, UserInput, ChildEnd };

  // The descriptors a turn of the loop waits on, each with the event it stands for.
  struct Watch {
    std::array<pollfd, 4> fds{};
    std::array<Source, 4> sources{};
    nfds_t count = 0;
    void add(int fd, short events, Source source);
  };

  Watch watches() const;
  std::optional<Clock::duration> nextWait() const;
  void dispatch(const Watch& watch);

  void childOutputReady(short events);
  void userInputReady();
  void childMayHaveEnded();
  void signalEvents();
  void endSignal();
  bool drained() const;
  ports::ProcessEnd finish();

  void show();
  void writeToChild();

  PtyChild& child_;
  HeldEndSignals& endSignals_;
  CommandHost* input_;
  ports::ScreenImage& image_;
  ports::Terminal& display_;
  std::string toChild_;
  VtermGrid grid_;
  int inputFd_;
  bool inputOpen_;
  bool masterOpen_ = true;
  bool ended_ = false;
  bool signalled_ = false;
  bool dirty_ = false;
  Clock::time_point drainDeadline_{};
  Clock::time_point lastPresent_{};
};

}  // namespace host
