/*
 * Tracks for each parser slot whether a request is arriving, being handled or answered, so that a
 * stop can count and name what is still in flight. Began, Arrived, Handling and Answered follow
 * one request through its slot, and Closed drops the slot with its connection. One sharded table
 * holds slots by address, another maps connections to slots. No method holds two shard locks at
 * once, so they cannot deadlock with each other.
 */
#include "host/drain.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "host/log_text.h"

namespace studio_host {

Drain& Drain::Process() {
  static Drain* const drain = new Drain();  // parser callbacks may outlive main's objects
  return *drain;
}

// Dropping six bits spreads neighbours: 0x1000 and 0x1040 become 64 and 65, hence shards 0 and 1.
Drain::SlotShard& Drain::ShardOf(const void* slot) const {
  // Slots are allocations of one size: their low bits say little.
  return slot_shards_[(reinterpret_cast<std::uintptr_t>(slot) >> 6) % kShards];
}

// Mixing in the number spreads one server's connections, since consecutive numbers land in
// different shards.
Drain::ConnectionShard& Drain::ShardOf(const Connection& connection) const {
  return connection_shards_[(std::hash<const void*>()(connection.first) ^ connection.second) %
                            kShards];
}

void Drain::Began(const void* slot) {
  SlotShard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  Slot& s = shard.slots[slot];
  // The new token makes a late Answered() for the slot's previous request harmless to this one.
  ++s.token;
  s.state = State::kArriving;
  s.since = Clock::now();
  s.what_size = 0;
}

void Drain::Arrived(const void* slot, std::string_view method, std::string_view target) {
  SlotShard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.slots.find(slot);
  if (it == shard.slots.end() || it->second.state != State::kArriving) return;
  Slot& s = it->second;
  s.what_size = 0;
  for (std::string_view part : {method, std::string_view(" "), target}) {
    // Cuts at the 120 bytes of `what`: after "POST" and the space, 115 remain for the target.
    const std::size_t n = std::min(part.size(), s.what.size() - s.what_size);
    std::copy_n(part.data(), n, s.what.data() + s.what_size);
    s.what_size += n;
  }
}

Drain::Handled Drain::Handling(const void* slot, Connection connection) {
  Handled handled;
  bool relinked = false;
  {
    SlotShard& shard = ShardOf(slot);
    std::lock_guard<std::mutex> lock(shard.mutex);
    // `since` is left alone, so ages keep counting from the first byte, not from the start of
    // handling.
    Slot& s = shard.slots[slot];
    // A new connection here: the first request of a connection, or the
    // slot's memory served one before that closed before any of its
    // requests was handled.
    relinked = s.connection != connection;
    s.connection = connection;
    s.state = State::kHandling;
    handled = {s.token, s.since};
  }
  // Later requests on the same connection skip this second lock, as the link already stands.
  if (relinked) {
    ConnectionShard& shard = ShardOf(connection);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.slot_of[connection] = slot;
  }
  return handled;
}

void Drain::Answered(const void* slot, std::uint64_t token) {
  SlotShard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.slots.find(slot);
  // A later request of the connection may have begun meanwhile.
  if (it != shard.slots.end() && it->second.token == token) it->second.state = State::kIdle;
}

void Drain::Closed(Connection connection) {
  const void* slot = nullptr;
  {
    ConnectionShard& shard = ShardOf(connection);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.slot_of.find(connection);
    // No request of this connection reached Handling(), so its slot is unknown here.
    if (it == shard.slot_of.end()) return;
    slot = it->second;
    shard.slot_of.erase(it);
  }
  SlotShard& shard = ShardOf(slot);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.slots.find(slot);
  // The slot may meanwhile belong to another connection that Handling() linked to it; that one's
  // entry must stay.
  if (it != shard.slots.end() && it->second.connection == connection) shard.slots.erase(it);
}

template <typename Visit>
void Drain::ForEachBusy(Visit visit) const {
  // Shards are locked in turn, so the result is no snapshot of a single moment. `visit` runs under
  // a shard's lock and must not call methods that take one.
  for (SlotShard& shard : slot_shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (const auto& [slot, s] : shard.slots) {
      if (s.state != State::kIdle) visit(s);
    }
  }
}

Drain::Count Drain::Counted(Clock::duration stale) const {
  const Clock::time_point now = Clock::now();
  Count count;
  ForEachBusy([&](const Slot& s) {
    // Age matters only while arriving: a request being handled counts however old it is.
    if (s.state == State::kHandling) ++count.handling;
    if (s.state == State::kArriving && now - s.since <= stale) ++count.arriving;
  });
  return count;
}

std::vector<std::string> Drain::InFlight(Clock::duration stale) const {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> lines;
  ForEachBusy([&](const Slot& s) {
    const Clock::duration age = now - s.since;
    if (s.state == State::kArriving && age > stale) return;
    // Nothing is recorded until Arrived() runs, so a request with an unfinished header gets the
    // generic text.
    std::string line = s.what_size == 0 ? std::string("a request")
                                        : Escaped(std::string_view(s.what.data(), s.what_size));
    char text[64];
    // The time includes arrival: 2 s arriving and 1 s in the handler print "being handled after
    // 3.0 s".
    std::snprintf(text, sizeof text, ", %s after %.1f s",
                  s.state == State::kArriving ? "still arriving" : "being handled",
                  std::chrono::duration<double>(age).count());
    lines.push_back(line + text);
  });
  return lines;
}

}  // namespace studio_host
