/*
 * Limits log lines with a token bucket: a written line costs one token, and passing time refills
 * them up to the burst.
 */
#include "host/ops/rate_limited_log.h"

#include <algorithm>

namespace studio_host {

bool RateLimitedLog::Write(LogLevel level, std::string_view message) {
  std::uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Clock::time_point now = Clock::now();
    // At 2 per second, an empty bucket holds one token again after 0.5 s.
    tokens_ = std::min(burst_,
                       tokens_ + per_second_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    if (tokens_ < 1) {
      ++dropped_;
      return false;
    }
    tokens_ -= 1;
    dropped = dropped_;
    dropped_ = 0;
  }
  // Written after the lock is released, so slow output does not block other callers.
  if (dropped > 0) Log(LogLevel::kWarning, std::to_string(dropped) + " log lines dropped");
  Log(level, message);
  return true;
}

}  // namespace studio_host
