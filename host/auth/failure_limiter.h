// Slows down guessing: a client that fails to sign in kMaxFailures times
// within kWindow is refused for kBlock after the last of them, whatever it
// sends. Clients are told apart by a key of their address (ClientKey).

#ifndef STUDIO_HOST_AUTH_FAILURE_LIMITER_H_
#define STUDIO_HOST_AUTH_FAILURE_LIMITER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace studio_host {

class FailureLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFailures = 10;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kBlock{60};
  // Clients tracked at most; beyond that the one whose last failure is
  // oldest is forgotten first.
  static constexpr std::size_t kCapacity = 65536;

  // Whole seconds, rounded up, until `client` may try again; 0 when it may
  // now.
  [[nodiscard]] std::chrono::seconds BlockedFor(std::string_view client, Clock::time_point now);

  // Counts one failed attempt of `client`.
  void Fail(std::string_view client, Clock::time_point now);

 private:
  struct Client {
    std::deque<Clock::time_point> failures;  // within the window, oldest first
    Clock::time_point blocked_until{};
    Clock::time_point last{};
  };
  void MakeRoom(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Client> clients_;
  // The latest end of a block, so that BlockedFor takes no lock while no
  // client is blocked (nearly always).
  std::atomic<Clock::rep> blocks_end_{0};
};

// The key a client address (text, as the server gives it) is limited by:
// an IPv4 address, an IPv6 address's first 64 bits (one subscriber's
// network, whose addresses a guesser may rotate through), an IPv4-mapped
// IPv6 address as IPv4. Text that is neither is its own key.
[[nodiscard]] std::string ClientKey(std::string_view address);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_FAILURE_LIMITER_H_
