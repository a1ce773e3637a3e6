#include "host/routing/handler_workers.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace studio_host {

HandlerWorkers::HandlerWorkers(unsigned threads, AnswerBudget& budget)
    : budget_(budget), readers_(threads), writers_(std::max(threads, kMinWriters)) {}

void HandlerWorkers::Run(const studio::Route& route, bool reads, std::string_view client,
                         Job job) {
  WorkerPool* pool = reads ? &readers_ : &writers_;
  budget_.Reserve(Estimate(route, reads), client,
                  [this, pool, &route, job = std::move(job)](AnswerBudget::Lease lease) {
                    auto held = std::make_shared<AnswerBudget::Lease>(std::move(lease));
                    pool->Submit([this, &route, job, held] {
                      Learn(route, job(std::move(*held)));
                    });
                  });
}

std::size_t HandlerWorkers::Estimate(const studio::Route& route, bool reads) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = last_answer_.find(&route);
  if (it != last_answer_.end()) return it->second;
  // A reading route not seen yet may answer anything: a whole client's
  // share, so that a crowd of one client's first listings does not pass the
  // budget unmeasured. A write answers how it went, in a few bytes.
  return reads ? budget_.share() : 0;
}

void HandlerWorkers::Learn(const studio::Route& route, std::size_t answer_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_answer_[&route] = answer_bytes;
}

}  // namespace studio_host
