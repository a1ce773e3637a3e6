#include "host/routing/answer_budget.h"

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

namespace studio_host {
namespace {

// What a lease of `bytes` counts against its client's share: small answers
// never wait, and under steady small traffic from one address they would
// keep the share from ever emptying for its large ones.
std::size_t CountedInShare(std::size_t bytes) { return bytes < AnswerBudget::kSmall ? 0 : bytes; }

}  // namespace

bool AnswerBudget::FitsShare(const std::string& client, std::size_t bytes) const {
  if (client.empty() || bytes < kSmall) return true;
  const auto it = by_client_.find(client);
  return it == by_client_.end() || it->second + bytes <= limit_ / 4;
}

bool AnswerBudget::Fits(const std::string& client, std::size_t bytes) const {
  return bytes < kSmall || (FitsShare(client, bytes) && (held_ == 0 || held_ + bytes <= limit_));
}

void AnswerBudget::Hold(const std::string& client, std::size_t bytes) {
  held_ += bytes;
  if (!client.empty() && CountedInShare(bytes) > 0) by_client_[client] += bytes;
}

bool AnswerBudget::HeldForShare(const Waiter& waiter,
                                std::vector<std::string>* waiting_for_share) const {
  if (std::find(waiting_for_share->begin(), waiting_for_share->end(), waiter.client) !=
      waiting_for_share->end()) {
    return true;  // behind its own client's first waiter
  }
  if (FitsShare(waiter.client, waiter.bytes)) return false;
  waiting_for_share->push_back(waiter.client);
  return true;
}

void AnswerBudget::TakeStarted(Started* started) {
  // Copies, as erasing from the middle of the deque moves its elements.
  std::vector<std::string> waiting_for_share;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (HeldForShare(*it, &waiting_for_share)) {
      ++it;  // waits for its own client's bytes, not the others'
      continue;
    }
    if (!Fits(it->client, it->bytes)) break;
    Hold(it->client, it->bytes);
    started->emplace_back(std::move(it->start), Lease(this, it->bytes, std::move(it->client)));
    it = waiters_.erase(it);
  }
}

bool AnswerBudget::MustQueue(const std::string& client) const {
  std::vector<std::string> waiting_for_share;
  for (const Waiter& w : waiters_) {
    if (!client.empty() && w.client == client) return true;
    if (!HeldForShare(w, &waiting_for_share)) return true;  // only the whole budget holds it back
  }
  return false;
}

void AnswerBudget::Reserve(std::size_t bytes, std::string_view client, Start start) {
  std::string name(client);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((bytes >= kSmall && MustQueue(name)) || !Fits(name, bytes)) {
      waiters_.push_back({bytes, std::move(name), std::move(start)});
      return;
    }
    Hold(name, bytes);
  }
  start(Lease(this, bytes, std::move(name)));
}

AnswerBudget::Lease AnswerBudget::Reserve(std::size_t bytes) {
  std::promise<Lease> had;
  std::future<Lease> lease = had.get_future();
  auto into = std::make_shared<std::promise<Lease>>(std::move(had));
  Reserve(bytes, {}, [into](Lease got) { into->set_value(std::move(got)); });
  return lease.get();
}

void AnswerBudget::DropWaiting() {
  std::deque<Waiter> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(waiters_);
  }
  // `dropped` goes outside the lock: its starts hold connections.
}

std::size_t AnswerBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void AnswerBudget::Change(const std::string& client, std::size_t from, std::size_t to) {
  Started started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held_ - from + to;
    if (!client.empty()) {
      std::size_t& mine = by_client_[client];
      mine = mine - std::min(mine, CountedInShare(from)) + CountedInShare(to);
      if (mine == 0) by_client_.erase(client);
    }
    if (to < from) TakeStarted(&started);
  }
  for (auto& [start, lease] : started) start(std::move(lease));
}

void AnswerBudget::Lease::Resize(std::size_t bytes) {
  if (budget_ == nullptr) return;
  budget_->Change(client_, bytes_, bytes);
  bytes_ = bytes;
}

void AnswerBudget::Lease::Release() {
  if (budget_ == nullptr) return;
  std::exchange(budget_, nullptr)->Change(client_, bytes_, 0);
}

}  // namespace studio_host
