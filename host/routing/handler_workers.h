// The threads that run handlers which may block (lock waits, disk syncs,
// large reads), away from the threads that serve sockets: one pool for
// handlers of GET and HEAD, which read, and one for the others, which
// write, so that writes queued behind a lock never hold up a listing. Both
// draw on one answer budget (host/routing/answer_budget.h).

#ifndef STUDIO_HOST_ROUTING_HANDLER_WORKERS_H_
#define STUDIO_HOST_ROUTING_HANDLER_WORKERS_H_

#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "host/routing/answer_budget.h"
#include "host/routing/worker_pool.h"
#include "studio/route_group.h"

namespace studio_host {

class HandlerWorkers {
 public:
  // Makes its answer with `lease`, reserved at the size of the route's last
  // answer (before the first: a client's share of the budget for a reading
  // route, nothing for a writing one), resized to its own answer and kept
  // alive with it until it is sent; returns the size of its answer. Must
  // not throw.
  using Job = std::function<std::size_t(AnswerBudget::Lease lease)>;

  // Writers mostly wait, for a lock, for a batch of registrations to be
  // written or for a disk sync, so there are at least this many of them:
  // every registration that waits can join the next batch.
  static constexpr unsigned kMinWriters = 64;

  // `threads` readers and at least kMinWriters writers. `budget` must
  // outlive the answers, which may outlive the workers.
  HandlerWorkers(unsigned threads, AnswerBudget& budget);

  // Runs `job` for `route` on the readers' pool when `reads`, else on the
  // writers', once the answer budget holds its estimate for `client`; the
  // workers never wait for the budget themselves.
  void Run(const studio::Route& route, bool reads, std::string_view client, Job job);

 private:
  std::size_t Estimate(const studio::Route& route, bool reads);
  void Learn(const studio::Route& route, std::size_t answer_bytes);

  AnswerBudget& budget_;
  std::mutex mutex_;
  std::unordered_map<const studio::Route*, std::size_t> last_answer_;
  // Last, so that their threads stop before the estimates go.
  WorkerPool readers_;
  WorkerPool writers_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_HANDLER_WORKERS_H_
