// The access log: one line per answered request, in the combined log format
// that nginx and log tools read, or as one JSON object per line.

#ifndef STUDIO_HOST_OPS_ACCESS_LOG_H_
#define STUDIO_HOST_OPS_ACCESS_LOG_H_

#include <chrono>
#include <fstream>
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
  // Writes to stderr.
  explicit AccessLog(LogFormat format) : format_(format) {}
  // Appends to the file at `path` (UTF-8), made when missing.
  [[nodiscard]] static studio::Result<std::unique_ptr<AccessLog>> OpenFile(const std::string& path,
                                                                           LogFormat format);

  // Opens the file anew at its path, after a rotation moved it away. When
  // that fails it says so on stderr and goes on writing to the open file.
  void Reopen();

  // Writes one line; safe from any thread.
  void Write(const RequestTrace& trace, std::chrono::system_clock::time_point began,
             std::chrono::nanoseconds took);

 private:
  LogFormat format_;
  std::string path_;  // empty: stderr
  std::mutex mutex_;
  std::unique_ptr<std::ofstream> file_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_ACCESS_LOG_H_
