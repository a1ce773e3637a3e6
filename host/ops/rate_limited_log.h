// The host's own log lines that clients can cause, on stderr, limited in
// rate so that nobody can flood the log.

#ifndef STUDIO_HOST_OPS_RATE_LIMITED_LOG_H_
#define STUDIO_HOST_OPS_RATE_LIMITED_LOG_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "host/ops/host_log.h"

namespace studio_host {

// Writes lines of the host's log (host_log.h), at most `burst` at once and
// `per_second` on average; lines over that are counted, and the next line
// written says how many were dropped. Thread-safe.
class RateLimitedLog {
 public:
  RateLimitedLog(double per_second, double burst) : per_second_(per_second), burst_(burst) {
    tokens_ = burst;
  }

  // `message` as Log() takes it. Returns false when it was dropped.
  bool Write(LogLevel level, std::string_view message);

 private:
  using Clock = std::chrono::steady_clock;

  const double per_second_;
  const double burst_;
  std::mutex mu_;
  double tokens_;
  Clock::time_point last_ = Clock::now();
  std::uint64_t dropped_ = 0;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_RATE_LIMITED_LOG_H_
