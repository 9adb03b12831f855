#include "lzh/work_pool.h"

#include <algorithm>

namespace lzh {

WorkPool::WorkPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  workers_.reserve(threads);
  for (std::size_t k = 0; k < threads; ++k) workers_.emplace_back([this, k] { work(k); });
}

WorkPool::~WorkPool() {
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
