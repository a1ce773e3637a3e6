/*
 * Threads take tasks from one queue guarded by mutex_ and run them with the lock released, so
 * Submit need not wait for them.
 */
#include "host/routing/worker_pool.h"

#include <algorithm>
#include <utility>

namespace studio_host {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(std::max(1u, threads));
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that no worker misses the notify between testing its predicate and
    // sleeping.
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  // `dropped` goes last, outside the lock: its tasks hold connections.
}

void WorkerPool::Submit(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before front(), since a stop can wake a thread to an empty queue.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace studio_host
