// A program started in a session of its own on a fresh 80x25 pseudo-terminal, and its process
// group, which does not outlive the object whatever way the run ends.
#pragma once

#include <sys/types.h>

#include <optional>

#include "dosfs/unique_fd.h"
#include "ports/process_runner.h"

namespace host {

// The child and its process group (its session, set up right after fork).
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid);
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup();

  // Readable once the child has ended; -1 when the kernel has no pidfd.
  int pidfd() const { return pidfd_.get(); }

  // Whether the child has ended; it stays a zombie, so its process group id cannot be taken
  // by another process before reap().
  bool ended();

  // Hangs up what is left of the group and collects the child; its exit status, 128 + the
  // signal that ended it.
  int reap();

  // SIGHUP and SIGTERM to the group, SIGKILL after a grace time, then collects the child.
  void end();

 private:
  void signalGroup(int signal_number) const;

  pid_t pid_;
  dosfs::UniqueFd pidfd_;
  bool ended_ = false;
  bool reaped_ = false;
};

class PtyChild {
 public:
  // Returns once the program runs (its exec succeeded). When it cannot be started, raises 7
  // for lack of memory and 5 for every other reason, with the child already collected.
  explicit PtyChild(const ports::ProcessStart& start);

  // The pseudo-terminal's master side, non-blocking.
  int master() const { return master_.get(); }
  ChildGroup& group() { return *group_; }
  // The byte that makes the child's terminal report end of file.
  char endOfFile() const { return endOfFile_; }
  // The byte that makes the child's terminal interrupt it (Ctrl-C).
  char interruptCharacter() const { return interrupt_; }

 private:
  dosfs::UniqueFd master_;
  char endOfFile_ = 4;
  char interrupt_ = 3;
  std::optional<ChildGroup> group_;
};

}  // namespace host
