// The access log: one line per answered request, in the combined log format
// that nginx and log tools read, or as one JSON object per line.
//
// Lines are gathered per thread and written in batches: a thread's lines go
// out once they reach 64 KiB, and every line within a second (a thread of
// the log's own writes what waited that long), and all of them at a
// switch of the target and at Flush(). No lock is shared by all threads
// for each line, only one for each batch. What a crash can lose is the
// lines of the last second.

#ifndef STUDIO_HOST_OPS_ACCESS_LOG_H_
#define STUDIO_HOST_OPS_ACCESS_LOG_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
// The same, appended to `*out`.
void AppendAccessLine(const RequestTrace& trace, std::chrono::system_clock::time_point began,
                      std::chrono::nanoseconds took, LogFormat format, std::string* out);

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
  // Writes what is gathered.
  ~AccessLog();

  // Readies the switch to `target`: a file is opened anew, also at the
  // same path (after a rotation moved it away). Returns the switch, to be
  // made from any thread, or why the file cannot be opened.
  [[nodiscard]] studio::Result<std::function<void()>> Prepare(const Target& target);

  // Whether lines are written at all, so that callers need not gather them.
  [[nodiscard]] bool on() const { return on_.load(std::memory_order_relaxed); }

  // Gathers one line; safe from any thread.
  void Write(const RequestTrace& trace, std::chrono::system_clock::time_point began,
             std::chrono::nanoseconds took);

  // Writes every line gathered so far, before this returns.
  void Flush();

 private:
  struct Batch;
  AccessLog();
  Batch& ThreadBatch();
  // With out_mutex_ held: writes `text` to the target.
  void WriteOut(std::string_view text);
  // With out_mutex_ held: writes out every batch.
  void FlushAll();
  void FlushEverySecond();

  std::atomic<bool> on_{false};
  std::atomic<LogFormat> format_{LogFormat::kCombined};
  std::mutex out_mutex_;  // one batch at a time; guards file_ and written_
  std::shared_ptr<std::ofstream> file_;  // null: stderr
  std::string written_;                  // what a flush writes out
  std::mutex batches_mutex_;  // guards batches_ and stopping_
  std::vector<std::unique_ptr<Batch>> batches_;  // one per thread that wrote
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_ACCESS_LOG_H_
