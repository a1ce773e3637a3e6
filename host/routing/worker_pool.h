// A fixed set of threads that run submitted tasks in submission order.

#ifndef STUDIO_HOST_ROUTING_WORKER_POOL_H_
#define STUDIO_HOST_ROUTING_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace studio_host {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // Starts `threads` threads (at least one).
  explicit WorkerPool(unsigned threads);
  // Lets the running tasks finish, drops the queued ones and joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `task` must not throw.
  void Submit(Task task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_WORKER_POOL_H_
