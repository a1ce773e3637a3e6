/*
 * Follows each connection through idle, arriving and handling in a table split over shards, each
 * with its own mutex. Began() creates or reuses an entry and raises its token, Arrived() stores
 * the request line, Handling() gives the token out, and Answered() returns the entry to idle only
 * if that token is still current. Counted() and InFlight() read the table through ForEachBusy(),
 * one shard locked at a time, so their result is not a snapshot of a single instant.
 */
#include "host/ops/drain.h"

#include <algorithm>
#include <cstdio>

#include "host/ops/log_text.h"

namespace studio_host {

Drain& Drain::Process() {
  static Drain* const drain = new Drain();  // parser callbacks may outlive main's objects
  return *drain;
}

Drain::Shard& Drain::ShardOf(const void* slot) const {
  // Connections are allocations of one size: their low bits say little,
  // so the shard comes from the top bits of a multiplicative hash.
  const std::uint64_t hash =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot)) * 0x9E3779B97F4A7C15ull;
  // The shift by 56 leaves the top 8 bits, 0 to 255, exactly the index range of shards_.
  return shards_[hash >> (64 - kShardBits)];
}

void Drain::Began(const void* slot) {
  Shard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  Connection& c = shard.connections[slot];
  // A new entry starts at 0, so its first request gets token 1 and the 0 that Handling() returns
  // for a closed connection matches no request.
  ++c.token;
  c.state = State::kArriving;
  c.since = Clock::now();
  c.what_size = 0;
}

void Drain::Arrived(const void* slot, std::string_view method, std::string_view target) {
  Shard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.connections.find(slot);
  if (it == shard.connections.end() || it->second.state != State::kArriving) return;
  Connection& c = it->second;
  c.what_size = 0;
  for (std::string_view part : {method, std::string_view(" "), target}) {
    // The text is cut at 120 bytes: after "POST " has taken 5, a target keeps at most 115.
    const std::size_t n = std::min(part.size(), c.what.size() - c.what_size);
    std::copy_n(part.data(), n, c.what.data() + c.what_size);
    c.what_size += n;
  }
}

Drain::Handled Drain::Handling(const void* slot) {
  Shard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.connections.find(slot);
  if (it == shard.connections.end()) return {0, Clock::now()};  // its connection closed
  it->second.state = State::kHandling;
  return {it->second.token, it->second.since};
}

void Drain::Answered(const void* slot, std::uint64_t token) {
  Shard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.connections.find(slot);
  // A later request of the connection may have begun meanwhile.
  if (it != shard.connections.end() && it->second.token == token) it->second.state = State::kIdle;
}

void Drain::Closed(const void* slot) {
  Shard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.connections.erase(slot);
}

template <typename Visit>
void Drain::ForEachBusy(Visit visit) const {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (const auto& [slot, c] : shard.connections) {
      // The visitor runs under the shard's lock, which is not recursive, so it must not call back
      // into methods that take it.
      if (c.state != State::kIdle) visit(c);
    }
  }
}

Drain::Count Drain::Counted() const {
  Count count;
  ForEachBusy([&](const Connection& c) {
    ++(c.state == State::kHandling ? count.handling : count.arriving);
  });
  return count;
}

std::vector<std::string> Drain::InFlight() const {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> lines;
  ForEachBusy([&](const Connection& c) {
    // Between Began() and Arrived() there is no text yet. The stored bytes are the client's own,
    // so they are escaped here.
    std::string line = c.what_size == 0 ? std::string("a request")
                                        : Escaped(std::string_view(c.what.data(), c.what_size));
    char text[64];
    std::snprintf(text, sizeof text, ", %s after %.1f s",
                  c.state == State::kArriving ? "still arriving" : "being handled",
                  std::chrono::duration<double>(now - c.since).count());
    lines.push_back(line + text);
  });
  return lines;
}

}  // namespace studio_host
