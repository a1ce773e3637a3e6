#include "host/drain.h"

#include <cstdio>

#include "host/log_text.h"

namespace studio_host {

Drain& Drain::Process() {
  static Drain* const drain = new Drain();  // parser callbacks may outlive main's objects
  return *drain;
}

void Drain::Began(const void* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[slot];
  ++s.token;
  s.state = State::kArriving;
  s.since = Clock::now();
  s.what.clear();
}

void Drain::Arrived(const void* slot, std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = slots_.find(slot);
  if (it != slots_.end() && it->second.state == State::kArriving) it->second.what = std::move(what);
}

std::uint64_t Drain::Handling(const void* slot, Connection connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[slot];
  if (s.connection != connection) {
    // The slot's memory served another connection before, which closed
    // before any of its requests was handled.
    s.connection = connection;
    slot_of_connection_[connection] = slot;
  }
  s.state = State::kHandling;
  return s.token;
}

void Drain::Answered(const void* slot, std::uint64_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = slots_.find(slot);
  // A later request of the connection may have begun meanwhile.
  if (it != slots_.end() && it->second.token == token) it->second.state = State::kIdle;
}

void Drain::Closed(Connection connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = slot_of_connection_.find(connection);
  if (it == slot_of_connection_.end()) return;
  auto slot = slots_.find(it->second);
  if (slot != slots_.end() && slot->second.connection == connection) slots_.erase(slot);
  slot_of_connection_.erase(it);
}

Drain::Count Drain::Counted(Clock::duration stale) const {
  const Clock::time_point now = Clock::now();
  Count count;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [slot, s] : slots_) {
    if (s.state == State::kHandling) ++count.handling;
    if (s.state == State::kArriving && now - s.since <= stale) ++count.arriving;
  }
  return count;
}

std::vector<std::string> Drain::InFlight(Clock::duration stale) const {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [slot, s] : slots_) {
    if (s.state == State::kIdle) continue;
    const Clock::duration age = now - s.since;
    if (s.state == State::kArriving && age > stale) continue;
    std::string line = s.what.empty() ? std::string("a request") : Escaped(s.what);
    char text[64];
    std::snprintf(text, sizeof text, ", %s after %.1f s",
                  s.state == State::kArriving ? "still arriving" : "being handled",
                  std::chrono::duration<double>(age).count());
    lines.push_back(line + text);
  }
  return lines;
}

}  // namespace studio_host
