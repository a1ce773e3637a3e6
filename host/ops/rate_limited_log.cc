/*
 * Limits lines by a token bucket: elapsed time refills it, and each line written spends one token.
 */
#include "host/ops/rate_limited_log.h"

#include <algorithm>
#include <cstdio>

namespace studio_host {

bool RateLimitedLog::Write(std::string_view line) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Clock::time_point now = Clock::now();
    // With per_second 2 and burst 5, 1 token and 1.5 seconds make 4; 10 seconds make 5, the cap.
    tokens_ = std::min(burst_,
                       tokens_ + per_second_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    if (tokens_ < 1) {
      ++dropped_;
      return false;
    }
    tokens_ -= 1;
    if (dropped_ > 0) {
      text = "studio-host: " + std::to_string(dropped_) + " log lines dropped\n";
      dropped_ = 0;
    }
  }
  // Written outside the lock, in one call with any note of dropped lines.
  text.append(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  return true;
}

}  // namespace studio_host
