// Bounds the bytes of answers that are being produced or wait for their
// socket, so that the host's memory does not grow with its connections:
// answers are produced no faster than clients take them.
//
// A lease holds bytes of the budget until it goes, which is when its answer
// has been written or dropped. A reservation waits while the budget is
// spent, except for small answers, which never wait (a registration is not
// held up by listings), and except when nothing is held, so that an answer
// larger than the whole budget is still served, one at a time. A client
// (its address) holds at most a quarter of the budget in answers that are
// not small unless it holds none, and a reservation waiting for its own
// client's share holds up no
// other client's: clients that do not read their answers hold back their
// own next answers, no one else's, and only until the write timeout gives
// their bytes back. A client's large answers start in the order they were
// asked for: one that waits for its share holds back the client's later
// ones, which would otherwise keep the share from ever emptying for it.

#ifndef STUDIO_HOST_ROUTING_ANSWER_BUDGET_H_
#define STUDIO_HOST_ROUTING_ANSWER_BUDGET_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace studio_host {

class AnswerBudget {
 public:
  // Reservations below this many bytes never wait.
  static constexpr std::size_t kSmall = 64 * 1024;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)),
          bytes_(other.bytes_),
          client_(std::move(other.client_)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
        client_ = std::move(other.client_);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }

    // Holds `bytes` instead, without waiting: the answer is made.
    void Resize(std::size_t bytes);
    std::size_t bytes() const { return budget_ != nullptr ? bytes_ : 0; }

   private:
    friend class AnswerBudget;
    Lease(AnswerBudget* budget, std::size_t bytes, std::string client)
        : budget_(budget), bytes_(bytes), client_(std::move(client)) {}
    void Release();

    AnswerBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
    std::string client_;
  };

  // Called once with the lease, when it is had.
  using Start = std::function<void(Lease)>;

  explicit AnswerBudget(std::size_t limit) : limit_(limit) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // Calls `start` with a lease of `bytes` for `client` (empty: of no
  // client's share) once they fit (see above): at once on this thread, or
  // later on the thread whose lease gives the room back. The budget must
  // outlive its leases and the starts that wait.
  void Reserve(std::size_t bytes, std::string_view client, Start start);
  // The same, waiting on this thread.
  [[nodiscard]] Lease Reserve(std::size_t bytes);

  std::size_t held() const;
  // What one client may hold: a quarter of the budget.
  std::size_t share() const { return limit_ / 4; }
  // Drops the reservations still waiting, their starts uncalled: the host
  // stops.
  void DropWaiting();

 private:
  struct Waiter {
    std::size_t bytes;
    std::string client;
    Start start;
  };
  using Started = std::deque<std::pair<Start, Lease>>;

  // With mutex_ held.
  bool Fits(const std::string& client, std::size_t bytes) const;
  bool FitsShare(const std::string& client, std::size_t bytes) const;
  // Whether a new large reservation of `client` waits behind the waiters:
  // behind any of its own client's, or one that only the whole budget
  // holds back.
  bool MustQueue(const std::string& client) const;
  // Whether `waiter` waits for its own client's share, its client's first
  // waiter doing so or its bytes not fitting beside what the client holds;
  // `waiting_for_share` gathers the clients of such first waiters, so that
  // their later ones wait behind them.
  bool HeldForShare(const Waiter& waiter, std::vector<std::string>* waiting_for_share) const;
  void Hold(const std::string& client, std::size_t bytes);
  void Change(const std::string& client, std::size_t from, std::size_t to);
  void TakeStarted(Started* started);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, std::size_t> by_client_;  // clients that hold some
  std::deque<Waiter> waiters_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_ANSWER_BUDGET_H_
