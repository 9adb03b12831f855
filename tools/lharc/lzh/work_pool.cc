#include "lzh/work_pool.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

namespace lzh {

SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
    sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_);
}

SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

WorkPool::WorkPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  workers_.reserve(threads);
  // No signal from outside lands in the middle of a pending file being registered by a worker.
  const SignalsBlockedForNewThreads blocked;
  try {
    for (std::size_t k = 0; k < threads; ++k) workers_.emplace_back([this, k] { work(k); });
  } catch (...) {
    // The system started fewer: those that run are ended before the failure goes on.
    stop();
    throw;
  }
}

WorkPool::~WorkPool() {
  stop();
}

void WorkPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkPool::submit(Task& task) {
  {
    std::lock_guard lock(mutex_);
    task.done = false;
    queue_.push_back(&task);
  }
  wake_.notify_one();
}

void WorkPool::submit(std::span<Task* const> tasks) {
  if (tasks.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (Task* task : tasks) {
      task->done = false;
      queue_.push_back(task);
    }
  }
  if (tasks.size() == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
}

void WorkPool::wait(Task& task) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return task.done; });
}

void WorkPool::work(std::size_t thread) {
  for (;;) {
    Task* task = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = queue_.front();
      queue_.pop_front();
    }
    task->run(thread);
    {
      std::lock_guard lock(mutex_);
      task->done = true;
    }
    finished_.notify_all();
  }
}

}  // namespace lzh
