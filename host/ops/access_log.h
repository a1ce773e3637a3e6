// The access log: one line per answered request, in the combined log format
// that nginx and log tools read, or as one JSON object per line.

#ifndef STUDIO_HOST_OPS_ACCESS_LOG_H_
#define STUDIO_HOST_OPS_ACCESS_LOG_H_

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/ops/request_trace.h"
#include "studio/status.h"

namespace studio_host {

enum class LogFormat { kCombined, kJson };

// One line, with its line end. Combined: the combined format (whose third
// field is the user signed in, "-" for nobody), then the X-Forwarded-For
// header, the seconds taken and the request id:
//   127.0.0.1 - ed [02/Jan/2006:15:04:05 +0000] "GET /assets HTTP/1.1" 200 512
//   "-" "curl/7.88.1" "-" 0.002 "5f0c..."
// JSON: the same fields by name, the user as "user" (null for nobody).
// Times are UTC. Client text is escaped (see log_text.h), and a user's
// spaces too in the combined format.
[[nodiscard]] std::string FormatAccessLine(const RequestTrace& trace,
                                           std::chrono::system_clock::time_point began,
                                           std::chrono::nanoseconds took, LogFormat format);

class AccessLog {
 public:
  // Where lines go and how they look.
  struct Target {
    bool on = true;    // off: no lines at all (--quiet)
    std::string path;  // UTF-8; empty: stderr
    LogFormat format = LogFormat::kCombined;
  };

  // Writes to `target`; a file is appended to, made when missing.
  [[nodiscard]] static studio::Result<std::unique_ptr<AccessLog>> Open(const Target& target);

  // Readies the switch to `target`: a file is opened anew, also at the
  // same path (after a rotation moved it away). Returns the switch, to be
  // made from any thread, or why the file cannot be opened.
  [[nodiscard]] studio::Result<std::function<void()>> Prepare(const Target& target);

  // Whether lines are written at all, so that callers need not gather them.
  [[nodiscard]] bool on() const { return on_.load(std::memory_order_relaxed); }

  // Writes one line; safe from any thread.
  void Write(const RequestTrace& trace, std::chrono::system_clock::time_point began,
             std::chrono::nanoseconds took);

 private:
  AccessLog() = default;

  std::atomic<bool> on_{false};
  std::mutex mutex_;  // guards the members below
  LogFormat format_ = LogFormat::kCombined;
  std::shared_ptr<std::ofstream> file_;  // null: stderr
};

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_ACCESS_LOG_H_
