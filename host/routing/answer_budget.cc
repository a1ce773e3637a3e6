/*
 * Counts the bytes held by leases under one mutex, with large reservations waiting on a condition
 * variable that each shrinking change notifies.
 */
#include "host/routing/answer_budget.h"

namespace studio_host {

AnswerBudget::Lease AnswerBudget::Reserve(std::size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (bytes >= kSmall) {
    freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
  }
  held_ += bytes;
  return Lease(this, bytes);
}

std::size_t AnswerBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void AnswerBudget::Change(std::size_t from, std::size_t to) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held_ - from + to;
  }
  // Wakes every waiter, since they may wait for different sizes and a single wake could pick one
  // that still does not fit.
  if (to < from) freed_.notify_all();
}

void AnswerBudget::Lease::Resize(std::size_t bytes) {
  if (budget_ == nullptr) return;
  budget_->Change(bytes_, bytes);
  bytes_ = bytes;
}

void AnswerBudget::Lease::Release() {
  if (budget_ == nullptr) return;
  std::exchange(budget_, nullptr)->Change(bytes_, 0);
}

}  // namespace studio_host
