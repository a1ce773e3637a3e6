// Bounds the bytes of answers that are being produced or wait for their
// socket, so that the host's memory does not grow with its connections:
// answers are produced no faster than clients take them.
//
// A lease holds bytes of the budget until it goes, which is when its answer
// has been written or dropped. Reserving waits while the budget is spent,
// except for small answers, which never wait (a registration is not held
// up by listings), and except when nothing is held, so that an answer
// larger than the whole budget is still served, one at a time.

#ifndef STUDIO_HOST_ROUTING_ANSWER_BUDGET_H_
#define STUDIO_HOST_ROUTING_ANSWER_BUDGET_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace studio_host {

class AnswerBudget {
 public:
  // Reservations below this many bytes never wait.
  static constexpr std::size_t kSmall = 64 * 1024;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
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
    Lease(AnswerBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    void Release();

    AnswerBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  explicit AnswerBudget(std::size_t limit) : limit_(limit) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // Waits until `bytes` fit (see above), then holds them. The budget must
  // outlive its leases.
  [[nodiscard]] Lease Reserve(std::size_t bytes);

  std::size_t held() const;

 private:
  void Change(std::size_t from, std::size_t to);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t held_ = 0;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_ANSWER_BUDGET_H_
