// The requests in flight, from a request's first byte until its answer is
// written, and the stop that waits for them: a first stop request stops
// accepting and lets them finish, a second one stops at once.

#ifndef STUDIO_HOST_DRAIN_H_
#define STUDIO_HOST_DRAIN_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace studio_host {

// Requests are known by the slot their connection parses them in (the
// parser's context, one per connection) and by the connection's id once
// one of its requests is handled: a connection that closes takes its slot's
// request with it. A request still arriving on a connection that closed
// before any of its requests was handled cannot be told from a slow one; it
// is left out once it has been arriving for longer than the read timeout,
// after which the connection is closed in any case.
class Drain {
 public:
  using Clock = std::chrono::steady_clock;

  // The one of the process: the HTTP parser's callbacks reach it only so.
  static Drain& Process();

  // The parser met the first byte of a request in `slot`.
  void Began(const void* slot);
  // The request's line and header have arrived: what it asks, for the log.
  void Arrived(const void* slot, std::string_view method, std::string_view target);
  // A connection: the server (event loop) that numbers it, and its number.
  using Connection = std::pair<const void*, std::uint64_t>;

  // Its handler runs, on `connection`: the token that Answered() takes, and
  // when its first byte arrived.
  struct Handled {
    std::uint64_t token = 0;
    Clock::time_point began;
  };
  [[nodiscard]] Handled Handling(const void* slot, Connection connection);
  // Its answer was written or has failed to be.
  void Answered(const void* slot, std::uint64_t token);
  // The connection closed; nothing of it is in flight any more.
  void Closed(Connection connection);

  // What is in flight now, one line each ("POST /api/studio/upload, still
  // arriving after 2.1 s"); empty when nothing is. Requests arriving for
  // longer than `stale` are left out (see above).
  [[nodiscard]] std::vector<std::string> InFlight(Clock::duration stale) const;

  struct Count {
    std::size_t arriving = 0;  // begun, not yet whole
    std::size_t handling = 0;  // whole, not yet answered
  };
  // How many requests are in flight, leaving out the same as InFlight().
  [[nodiscard]] Count Counted(Clock::duration stale) const;

  // Set once the host stops: answers then close their connection.
  [[nodiscard]] bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  // Marks the stop; true the first time only.
  bool BeginStopping() { return !stopping_.exchange(true); }

 private:
  enum class State { kIdle, kArriving, kHandling };
  struct Slot {
    State state = State::kIdle;
    std::uint64_t token = 0;            // counts the requests begun in the slot
    Connection connection{nullptr, 0};  // unknown until a request of it is handled
    Clock::time_point since;
    // "METHOD target", cut to fit: kept without allocating.
    std::array<char, 120> what{};
    std::size_t what_size = 0;
  };
  // Every request takes its slot's shard's lock three times: one lock for
  // all would make the event loops wait for each other.
  struct SlotShard {
    std::mutex mutex;
    std::unordered_map<const void*, Slot> slots;
  };
  struct ConnectionShard {
    std::mutex mutex;
    std::map<Connection, const void*> slot_of;
  };
  static constexpr std::size_t kShards = 16;

  SlotShard& ShardOf(const void* slot) const;
  ConnectionShard& ShardOf(const Connection& connection) const;
  // Visits every slot that is not idle, shard by shard.
  template <typename Visit>
  void ForEachBusy(Visit visit) const;

  mutable std::array<SlotShard, kShards> slot_shards_;
  mutable std::array<ConnectionShard, kShards> connection_shards_;
  std::atomic<bool> stopping_{false};
};

}  // namespace studio_host

#endif  // STUDIO_HOST_DRAIN_H_
