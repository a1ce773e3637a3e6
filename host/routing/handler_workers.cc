/*
 * Queues each job on the pool for its kind; on the worker thread, budget is reserved by the size
 * of the route's previous answer, the job runs, and the new size is recorded for next time.
 */
#include "host/routing/handler_workers.h"

#include <utility>

namespace studio_host {

HandlerWorkers::HandlerWorkers(unsigned threads_per_pool, AnswerBudget& budget)
    : budget_(budget), readers_(threads_per_pool), writers_(threads_per_pool) {}

void HandlerWorkers::Run(const studio::Route& route, bool reads, Job job) {
  (reads ? readers_ : writers_).Submit([this, &route, job = std::move(job)] {
    // `route` is held by reference and its address keys the map, so it must outlive the queued
    // job. The mutex is not held while the job runs.
    Learn(route, job(budget_.Reserve(Estimate(route))));
  });
}

std::size_t HandlerWorkers::Estimate(const studio::Route& route) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = last_answer_.find(&route);
  return it == last_answer_.end() ? 0 : it->second;
}

void HandlerWorkers::Learn(const studio::Route& route, std::size_t answer_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_answer_[&route] = answer_bytes;
}

}  // namespace studio_host
