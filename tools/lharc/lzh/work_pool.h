// The archiver's one set of threads: segments of a large member and whole small members are
// both coded on it, and the small members of a reading command decoded ahead.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace lzh {

// While one lives, the threads the calling thread starts begin with every signal blocked but a
// fault's (the mask a thread starts with is its starter's), so that a signal from outside is
// taken by the calling thread: the one that holds the pending files its cleanup removes and
// blocks signals around what a handler must not see.
class SignalsBlockedForNewThreads {
 public:
  SignalsBlockedForNewThreads();
  ~SignalsBlockedForNewThreads();
  SignalsBlockedForNewThreads(const SignalsBlockedForNewThreads&) = delete;
  SignalsBlockedForNewThreads& operator=(const SignalsBlockedForNewThreads&) = delete;

 private:
  sigset_t old_;
};

// Threads taking tasks in the order they come. A task is told which thread runs it (0 to
// threads() - 1), so that it can keep state per thread without locking.
class WorkPool {
 public:
  struct Task {
    std::function<void(std::size_t thread)> run;  // must not throw
    bool done = false;                            // guarded by the pool
  };

  explicit WorkPool(std::size_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  std::size_t threads() const { return workers_.size(); }
  // The task must stay where it is until wait() has returned for it.
  void submit(Task& task);
  // Several at once, waking the threads once for all of them.
  void submit(std::span<Task* const> tasks);
  void wait(Task& task);

 private:
  void work(std::size_t thread);
  // Runs what is queued, then ends every thread.
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Task*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lzh
