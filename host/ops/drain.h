// The requests in flight, from a request's first byte until its answer is
// written, and what a stop waits for: a first stop request stops accepting
// and lets them finish, a second one stops at once.

#ifndef STUDIO_HOST_OPS_DRAIN_H_
#define STUDIO_HOST_OPS_DRAIN_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace studio_host {

// A request is known by its connection (the `slot`: one request at a time
// each), from the parser's first byte of it to the written answer or the
// connection's close, whichever comes first.
class Drain {
 public:
  using Clock = std::chrono::steady_clock;

  // The one of the process: the HTTP parser's callbacks reach it only so.
  static Drain& Process();

  // The parser met the first byte of a request on `slot`.
  void Began(const void* slot);
  // The request's line and header have arrived: what it asks, for the log.
  void Arrived(const void* slot, std::string_view method, std::string_view target);
  // Its handler runs: the token that Answered() takes, and when its first
  // byte arrived.
  struct Handled {
    std::uint64_t token = 0;
    Clock::time_point began;
  };
  [[nodiscard]] Handled Handling(const void* slot);
  // Its answer was written or has failed to be.
  void Answered(const void* slot, std::uint64_t token);
  // The connection closed; nothing of it is in flight any more.
  void Closed(const void* slot);

  // What is in flight now, one line each ("POST /api/studio/upload, still
  // arriving after 2.1 s"); empty when nothing is.
  [[nodiscard]] std::vector<std::string> InFlight() const;
  struct Count {
    std::size_t arriving = 0;  // begun, not yet whole
    std::size_t handling = 0;  // whole, not yet answered
  };
  [[nodiscard]] Count Counted() const;

  // Set once the host stops: answers then close their connection.
  [[nodiscard]] bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  // Marks the stop; true the first time only.
  bool BeginStopping() { return !stopping_.exchange(true); }

 private:
  enum class State { kIdle, kArriving, kHandling };
  struct Connection {
    State state = State::kIdle;
    std::uint64_t token = 0;  // counts the requests begun on it
    Clock::time_point since;
    // "METHOD target", cut to fit: kept without allocating.
    std::array<char, 120> what{};
    std::size_t what_size = 0;
  };
  // Every request takes its shard's lock four times: one lock for all
  // would make the event loops wait for each other, and shards that shared
  // a cache line, or many connections, would make them pass it to each
  // other. With many more shards than connections, a shard's line mostly
  // stays with one loop.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<const void*, Connection> connections;
  };
  static constexpr int kShardBits = 8;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;

  Shard& ShardOf(const void* slot) const;
  // Visits every connection with a request in flight, shard by shard.
  template <typename Visit>
  void ForEachBusy(Visit visit) const;

  mutable std::array<Shard, kShards> shards_;
  std::atomic<bool> stopping_{false};
};

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_DRAIN_H_
