// The bytes of request bodies the host holds in memory at once, across all
// connections. A request reserves its whole body before the body is read
// (its Content-Length; the body limit when it is chunked) and keeps the
// reservation until the request is done with; one that does not fit waits,
// first come first served. A reservation is never grown, so every request
// admitted can be read to its end and nobody waits on a request that waits.
//
// Shared fairly: a client (its address) holds at most a quarter of the
// budget unless it holds nothing, and a reservation that waits for its
// client's share holds up no other client's.

#ifndef STUDIO_HOST_HTTP_BODY_BUDGET_H_
#define STUDIO_HOST_HTTP_BODY_BUDGET_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace studio_host {

class BodyBudget;

// A reservation, released when destroyed. Empty when default-constructed.
class BodyTicket {
 public:
  BodyTicket() = default;
  BodyTicket(BodyTicket&& other) noexcept;
  BodyTicket& operator=(BodyTicket&& other) noexcept;
  BodyTicket(const BodyTicket&) = delete;
  BodyTicket& operator=(const BodyTicket&) = delete;
  ~BodyTicket() { Release(); }

  std::uint64_t bytes() const { return bytes_; }
  void Release();

 private:
  friend class BodyBudget;
  BodyTicket(std::shared_ptr<BodyBudget> budget, std::uint64_t bytes, std::string client)
      : budget_(std::move(budget)), bytes_(bytes), client_(std::move(client)) {}

  std::shared_ptr<BodyBudget> budget_;
  std::uint64_t bytes_ = 0;
  std::string client_;
};

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  // Called once with the ticket when a waiting reservation is granted, on the
  // thread that released the room; it should only hand the ticket on.
  using Grant = std::function<void(BodyTicket)>;

  static std::shared_ptr<BodyBudget> Create(std::uint64_t capacity);

  // A reservation of `bytes` for `client` (empty: one of no client's
  // share), granted now when it fits and nobody it must wait behind waits,
  // else queued and granted later through `grant`. A reservation larger
  // than the whole budget is granted when nothing else is held, one larger
  // than a client's share when that client holds nothing. Returns the
  // ticket when granted now, or an empty ticket and sets `*wait_id` to the
  // id that Cancel() takes.
  [[nodiscard]] BodyTicket Reserve(std::uint64_t bytes, Grant grant, std::uint64_t* wait_id,
                                   std::string_view client = {});

  // Drops a waiting reservation; false when it was granted already (its
  // grant has been called or is being called).
  bool Cancel(std::uint64_t wait_id);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t in_use() const;

 private:
  struct Waiter {
    std::uint64_t id;
    std::uint64_t bytes;
    std::string client;
    Grant grant;
  };

  explicit BodyBudget(std::uint64_t capacity) : capacity_(capacity) {}
  friend class BodyTicket;
  void Return(std::uint64_t bytes, const std::string& client);
  // With mu_ held: whether `bytes` fit the whole budget, and the share of
  // `client`.
  bool Fits(std::uint64_t bytes) const;
  bool FitsShare(const std::string& client, std::uint64_t bytes) const;
  void Hold(const std::string& client, std::uint64_t bytes);
  // Grants the waiters that fit now, in their order but past those held
  // back by their client's share, with mu_ held; the caller calls their
  // grants after releasing it.
  void TakeGranted(std::vector<std::pair<Grant, BodyTicket>>* granted);

  const std::uint64_t capacity_;
  mutable std::mutex mu_;
  std::uint64_t in_use_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_client_;  // clients that hold some
  std::uint64_t next_id_ = 1;
  std::deque<Waiter> waiters_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_BODY_BUDGET_H_
