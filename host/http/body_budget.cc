/*
 * Admits byte reservations against one fixed capacity and queues those that must wait. Reserve
 * either counts the bytes and returns a ticket holding them, or stores the caller's callback.
 * Releasing a ticket calls Return, which subtracts its bytes and walks the queue for waiters that
 * now fit; cancelling a wait walks it too. One mutex guards the totals, the per-client counts and
 * the queue, and callbacks run after it is let go.
 */
#include "host/http/body_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace studio_host {

BodyTicket::BodyTicket(BodyTicket&& other) noexcept
    : budget_(std::move(other.budget_)),
      bytes_(std::exchange(other.bytes_, 0)),
      client_(std::move(other.client_)) {}

BodyTicket& BodyTicket::operator=(BodyTicket&& other) noexcept {
  if (this != &other) {
    // The old reservation goes back first; overwriting budget_ alone would leave its bytes counted
    // for good.
    Release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
    client_ = std::move(other.client_);
  }
  return *this;
}

void BodyTicket::Release() {
  // Clearing budget_ makes a second call do nothing, and the exchanged pointer keeps the budget
  // alive until Return ends.
  if (budget_) std::exchange(budget_, nullptr)->Return(std::exchange(bytes_, 0), client_);
}

std::shared_ptr<BodyBudget> BodyBudget::Create(std::uint64_t capacity) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(capacity));
}

bool BodyBudget::Fits(std::uint64_t bytes) const {
  // With a capacity of 100, 150 is granted while nothing is held; then nothing else fits until it
  // returns.
  return in_use_ == 0 || (bytes <= capacity_ && in_use_ + bytes <= capacity_);
}

bool BodyBudget::FitsShare(const std::string& client, std::uint64_t bytes) const {
  if (client.empty()) return true;
  const auto it = by_client_.find(client);
  // With a capacity of 100, a client holding 10 may add 15 but not 16.
  return it == by_client_.end() || it->second + bytes <= capacity_ / 4;
}

void BodyBudget::Hold(const std::string& client, std::uint64_t bytes) {
  in_use_ += bytes;
  if (!client.empty()) by_client_[client] += bytes;
}

void BodyBudget::TakeGranted(std::vector<std::pair<Grant, BodyTicket>>* granted) {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (!FitsShare(it->client, it->bytes)) {
      ++it;  // waits for its own client's bytes, not the others'
      continue;
    }
    // Stops here so that smaller requests further back can't keep overtaking this one.
    if (!Fits(it->bytes)) break;
    Hold(it->client, it->bytes);
    granted->emplace_back(std::move(it->grant),
                          BodyTicket(shared_from_this(), it->bytes, std::move(it->client)));
    it = waiters_.erase(it);
  }
}

BodyTicket BodyBudget::Reserve(std::uint64_t bytes, Grant grant, std::uint64_t* wait_id,
                               std::string_view client) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string name(client);
  // Behind a waiter that only the whole budget holds back.
  const bool behind = std::any_of(waiters_.begin(), waiters_.end(), [this](const Waiter& w) {
    return FitsShare(w.client, w.bytes);
  });
  if (!behind && FitsShare(name, bytes) && Fits(bytes)) {
    Hold(name, bytes);
    return BodyTicket(shared_from_this(), bytes, std::move(name));
  }
  *wait_id = next_id_++;
  waiters_.push_back({*wait_id, bytes, std::move(name), std::move(grant)});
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
  // A ticket dropped inside a grant locks mu_ again through Return, so the lock must be free by
  // now.
  for (auto& [grant, ticket] : granted) grant(std::move(ticket));
  return found;
}

void BodyBudget::Return(std::uint64_t bytes, const std::string& client) {
  std::vector<std::pair<Grant, BodyTicket>> granted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    in_use_ -= bytes;
    if (!client.empty()) {
      const auto it = by_client_.find(client);
      // An entry at zero is removed, because FitsShare lets a client without one take any size.
      if (it != by_client_.end() && (it->second -= std::min(it->second, bytes)) == 0) {
        by_client_.erase(it);
      }
    }
    TakeGranted(&granted);
  }
  for (auto& [grant, ticket] : granted) grant(std::move(ticket));
}

std::uint64_t BodyBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_use_;
}

}  // namespace studio_host
