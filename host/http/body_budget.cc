#include "host/http/body_budget.h"

#include <utility>
#include <vector>

namespace studio_host {

BodyTicket::BodyTicket(BodyTicket&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyTicket& BodyTicket::operator=(BodyTicket&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyTicket::Release() {
  if (budget_) std::exchange(budget_, nullptr)->Return(std::exchange(bytes_, 0));
}

std::shared_ptr<BodyBudget> BodyBudget::Create(std::uint64_t capacity) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(capacity));
}

bool BodyBudget::Fits(std::uint64_t bytes) const {
  return in_use_ == 0 || (bytes <= capacity_ && in_use_ + bytes <= capacity_);
}

void BodyBudget::TakeGranted(std::vector<std::pair<Grant, BodyTicket>>* granted) {
  while (!waiters_.empty() && Fits(waiters_.front().bytes)) {
    in_use_ += waiters_.front().bytes;
    granted->emplace_back(std::move(waiters_.front().grant),
                          BodyTicket(shared_from_this(), waiters_.front().bytes));
    waiters_.pop_front();
  }
}

BodyTicket BodyBudget::Reserve(std::uint64_t bytes, Grant grant, std::uint64_t* wait_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiters_.empty() && Fits(bytes)) {
    in_use_ += bytes;
    return BodyTicket(shared_from_this(), bytes);
  }
  *wait_id = next_id_++;
  waiters_.push_back({*wait_id, bytes, std::move(grant)});
  return BodyTicket();
}

bool BodyBudget::Cancel(std::uint64_t wait_id) {
  std::vector<std::pair<Grant, BodyTicket>> granted;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != wait_id) continue;
      waiters_.erase(it);
      found = true;
      break;
    }
    // The one that left may have held back smaller ones behind it.
    if (found) TakeGranted(&granted);
  }
  for (auto& [grant, ticket] : granted) grant(std::move(ticket));
  return found;
}

void BodyBudget::Return(std::uint64_t bytes) {
  std::vector<std::pair<Grant, BodyTicket>> granted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    in_use_ -= bytes;
    TakeGranted(&granted);
  }
  for (auto& [grant, ticket] : granted) grant(std::move(ticket));
}

std::uint64_t BodyBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_use_;
}

}  // namespace studio_host
