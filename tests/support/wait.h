// Waiting for something another process does, always with a deadline: a test that waits
// fails at the deadline instead of hanging the suite.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

// The end of a wait, and what is left of it (for poll() and the like).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  // Whole milliseconds left, 0 once passed.
  int millisecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Asks `done` every `step` until it holds (true) or `limit` has passed (false).
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit = 15s,
               std::chrono::microseconds step = 20ms) {
  const Deadline deadline(limit);
  while (!deadline.passed()) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

// Reaps the child `pid` into `status`; a child still running at the deadline is killed (with
// its process group when it leads one, so nothing it started lives on) and reaped, and the
// answer is false.
inline bool WaitForExit(pid_t pid, int& status, std::chrono::milliseconds limit) {
  if (WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, limit, 1ms)) return true;
  ::kill(::getpgid(pid) == pid ? -pid : pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

}  // namespace testing_support
