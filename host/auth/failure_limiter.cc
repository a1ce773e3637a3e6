/*
 * Counts failed sign-ins per client and blocks a client that reaches the limit within the window.
 * ClientKey first reduces an address to the text that stands for the client, so that IPv6
 * addresses from one /64 network share a count. Fail records a failure and may start a block, and
 * BlockedFor asks whether one is running. Both take the time from the caller and share the map
 * under mutex_, while blocks_end_ lets BlockedFor skip the lock when no block can be running.
 */
#include "host/auth/failure_limiter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace studio_host {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups of colon-separated hex text, a dotted IPv4 tail counting as
// two; nullopt when it is not such text.
std::optional<std::vector<std::uint16_t>> Groups(std::string_view text) {
  // Empty text gives an empty list, not a failure, which is what lets "::1" have nothing before
  // its gap.
  std::vector<std::uint16_t> groups;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      groups.push_back(0);  // the IPv4 tail lies beyond the first 64 bits
      groups.push_back(0);
      return groups;
    }
    // An empty group also catches a second "::", since the text after the first gap is parsed here
    // too: "1::2::3" fails.
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      const int digit = HexValue(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.empty()) return std::nullopt;  // a trailing colon
  }
  return groups;
}

// The eight groups of an IPv6 address; nullopt when it is not one.
std::optional<std::array<std::uint16_t, 8>> Ipv6Groups(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::optional<std::vector<std::uint16_t>> head;
  std::optional<std::vector<std::uint16_t>> tail = std::vector<std::uint16_t>();
  if (gap == std::string_view::npos) {
    head = Groups(text);
  } else {
    head = Groups(text.substr(0, gap));
    tail = Groups(text.substr(gap + 2));
  }
  if (!head || !tail) return std::nullopt;
  const std::size_t given = head->size() + tail->size();
  // Without a gap all eight groups must be there; with one, at most seven, so that the gap stands
  // for at least one zero group.
  if (gap == std::string_view::npos ? given != 8 : given > 7) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  // The head fills from the front and the tail from the back, leaving zeros between. "2001:db8::1"
  // has two and one, giving 2001:db8:0:0:0:0:0:1.
  std::copy(head->begin(), head->end(), groups.begin());
  std::copy(tail->begin(), tail->end(), groups.end() - static_cast<std::ptrdiff_t>(tail->size()));
  return groups;
}

}  // namespace

std::string ClientKey(std::string_view address) {
  if (address.starts_with('[') && address.ends_with(']')) {
    address = address.substr(1, address.size() - 2);
  }
  address = address.substr(0, address.find('%'));  // a zone
  if (address.find(':') == std::string_view::npos) return std::string(address);
  const std::size_t last_colon = address.rfind(':');
  const auto groups = Ipv6Groups(address);
  // Text that does not parse still gets a key, namely itself.
  if (!groups) return std::string(address);
  const bool mapped =
      std::all_of(groups->begin(), groups->begin() + 5, [](std::uint16_t g) { return g == 0; }) &&
      (*groups)[5] == 0xffff;
  if (mapped && address.find('.', last_colon) != std::string_view::npos) {
    return std::string(address.substr(last_colon + 1));
  }
  // The longest key, four groups of four digits and "::/64", takes 24 characters and a terminator.
  // "2001:db8:0:1::5" gives "2001:db8:0:1::/64".
  char key[40];
  std::snprintf(key, sizeof key, "%x:%x:%x:%x::/64", (*groups)[0], (*groups)[1], (*groups)[2],
                (*groups)[3]);
  return key;
}

std::chrono::seconds FailureLimiter::BlockedFor(std::string_view client, Clock::time_point now) {
  // blocks_end_ is the latest end of any block started so far, so from then on nobody can be
  // blocked.
  if (now.time_since_epoch().count() >= blocks_end_.load(std::memory_order_relaxed)) {
    return std::chrono::seconds(0);
  }
  std::lock_guard lock(mutex_);
  const auto found = clients_.find(std::string(client));
  if (found == clients_.end() || found->second.blocked_until <= now) {
    return std::chrono::seconds(0);
  }
  // Rounded up, because zero means not blocked: with 200 ms to go the answer is 1 second.
  return std::chrono::ceil<std::chrono::seconds>(found->second.blocked_until - now);
}

void FailureLimiter::Fail(std::string_view client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Only a client not yet in the map needs room.
  if (clients_.size() >= kCapacity && !clients_.contains(std::string(client))) MakeRoom(now);
  Client& entry = clients_[std::string(client)];
  entry.last = now;
  // Failures are appended as they come, so the ones that have left the window are at the front.
  while (!entry.failures.empty() && entry.failures.front() <= now - kWindow) {
    entry.failures.pop_front();
  }
  entry.failures.push_back(now);
  if (static_cast<int>(entry.failures.size()) < kMaxFailures) return;
  // The count starts afresh, so after the block it takes kMaxFailures new failures to start
  // another.
  entry.failures.clear();
  entry.blocked_until = now + kBlock;
  Clock::rep end = blocks_end_.load(std::memory_order_relaxed);
  const Clock::rep until = entry.blocked_until.time_since_epoch().count();
  // Only ever moves the end later. A failed exchange reloads `end`, and the loop stops once that
  // is late enough.
  while (end < until && !blocks_end_.compare_exchange_weak(end, until)) {
  }
}

void FailureLimiter::MakeRoom(Clock::time_point now) {
  // Drops clients with neither a failure inside the window nor a running block, as forgetting them
  // changes no answer.
  std::erase_if(clients_, [&](const auto& entry) {
    return entry.second.last <= now - kWindow && entry.second.blocked_until <= now;
  });
  if (clients_.size() < kCapacity) return;
  // Nothing stale was enough, so the client whose last failure is longest ago makes way, found by
  // a scan of the whole map under the caller's lock.
  const auto oldest =
      std::min_element(clients_.begin(), clients_.end(),
                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  clients_.erase(oldest);
}

}  // namespace studio_host
