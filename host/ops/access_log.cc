/*
 * Formats request traces as log lines, gathers them in a buffer per thread and writes the buffers
 * to a file or stderr. A line leaves either through the thread that filled its batch or through
 * the flusher, which passes over all batches about once a second. Locks are taken in the order
 * out_mutex_, batches_mutex_, a batch's mutex, and a thread that writes lets go of its batch
 * before it takes out_mutex_. Changes of target run under out_mutex_, so no batch is split between
 * two files.
 */
#include "host/ops/access_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/ops/host_log.h"
#include "host/ops/log_text.h"
#include "host/platform.h"

namespace studio_host {
namespace {

using std::chrono::system_clock;

// A thread's lines go out once they reach this many bytes.
constexpr std::size_t kBatchBytes = 64 * 1024;

struct Utc {
  int year;
  unsigned month, day;
  long hour, minute, second, millisecond;
};

// Rounds down to the day and takes the time of day from the rest. Flooring keeps that rest from
// going negative before 1970: 1.5 seconds before the epoch gives 1969-12-31 23:59:58.500.
Utc ToUtc(system_clock::time_point time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::milliseconds>(time - day)};
  // long is 32 bits on Windows, where the counts are long long.
  return {int(date.year()),
          unsigned(date.month()),
          unsigned(date.day()),
          static_cast<long>(clock.hours().count()),
          static_cast<long>(clock.minutes().count()),
          static_cast<long>(clock.seconds().count()),
          static_cast<long>(clock.subseconds().count())};
}

// A header field in quotes, "-" when absent, as the combined format has it.
void AppendQuotedField(const std::string& value, std::string* out) {
  out->push_back('"');
  if (value.empty()) {
    out->push_back('-');
  } else {
    AppendEscaped(value, out);
  }
  out->push_back('"');
}

// Begins with a comma, so another field must already stand in the object. `name` is copied
// unescaped and has to be a plain key; an empty value becomes null.
void AppendJsonField(const char* name, const std::string& value, std::string* out) {
  out->append(",\"").append(name).append("\":");
  if (value.empty()) {
    out->append("null");
  } else {
    AppendJsonString(value, out);
  }
}

void AppendCombinedLine(const RequestTrace& t, const Utc& utc, double seconds, std::string* out) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string& line = *out;
  AppendEscaped(t.remote_address, &line);
  line += " - ";
  if (t.user.empty()) {
    line.push_back('-');
  } else {
    // Spaces too, so that the field stays one word for the tools that
    // split lines at spaces.
    for (char c : t.user) {
      if (c == ' ') {
        line += "\\x20";
      } else {
        AppendEscaped(std::string_view(&c, 1), &line);
      }
    }
  }
  // Only numbers and month names pass through this fixed buffer. Text from the client is appended
  // to the string directly, so its length does not matter here.
  char text[96];
  // Months count from 1 and the table from 0: January gives (1 + 11) % 12 = 0, December (12 + 11)
  // % 12 = 11. The remainder keeps the index inside the table.
  std::snprintf(text, sizeof text, " [%02u/%s/%04d:%02ld:%02ld:%02ld +0000] \"", utc.day,
                kMonths[(utc.month + 11) % 12], utc.year, utc.hour, utc.minute, utc.second);
  line += text;
  AppendEscaped(t.method, &line);
  line.push_back(' ');
  AppendEscaped(t.target, &line);
  line.push_back(' ');
  AppendEscaped(t.protocol, &line);
  std::snprintf(text, sizeof text, "\" %d %llu ", t.status,
                static_cast<unsigned long long>(t.body_bytes));
  line += text;
  for (const std::string* field : {&t.referer, &t.user_agent, &t.forwarded_for}) {
    AppendQuotedField(*field, &line);
    line.push_back(' ');
  }
  std::snprintf(text, sizeof text, "%.3f ", seconds);
  line += text;
  AppendQuotedField(t.request_id, &line);
  line.push_back('\n');
}

// Like every line of the host's in JSON: level, time and message first.
void AppendJsonLine(const RequestTrace& t, const Utc& utc, double seconds, std::string* out) {
  std::string& line = *out;
  char text[96];
  // No comma after the time, because each field appended below brings its own in front.
  std::snprintf(text, sizeof text,
                "{\"level\":\"info\",\"time\":\"%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ\"",
                utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, utc.millisecond);
  line += text;
  AppendJsonField("message", t.method + " " + t.target + " " + std::to_string(t.status), &line);
  AppendJsonField("remote_addr", t.remote_address, &line);
  AppendJsonField("user", t.user, &line);
  AppendJsonField("request_id", t.request_id, &line);
  AppendJsonField("method", t.method, &line);
  AppendJsonField("target", t.target, &line);
  AppendJsonField("protocol", t.protocol, &line);
  std::snprintf(text, sizeof text, ",\"status\":%d,\"bytes_sent\":%llu,\"duration_s\":%.6f",
                t.status, static_cast<unsigned long long>(t.body_bytes), seconds);
  line += text;
  AppendJsonField("referer", t.referer, &line);
  AppendJsonField("user_agent", t.user_agent, &line);
  AppendJsonField("forwarded_for", t.forwarded_for, &line);
  line += "}\n";
}

studio::Result<std::unique_ptr<std::ofstream>> OpenForAppend(const std::string& path) {
  // Cleared first, since the stream need not set errno when it fails; an old value would otherwise
  // be reported as the reason.
  errno = 0;
  auto file = std::make_unique<std::ofstream>(platform::PathFromUtf8(path),
                                              std::ios::binary | std::ios::app);
  if (!file->is_open()) {
    return studio::Status::IoError("cannot open access log " + path + ": " +
                                   (errno != 0 ? std::strerror(errno) : "unknown error"));
  }
  return file;
}

}  // namespace

void AppendAccessLine(const RequestTrace& trace, system_clock::time_point began,
                      std::chrono::nanoseconds took, LogFormat format, std::string* out) {
  const Utc utc = ToUtc(began);
  const double seconds = std::chrono::duration<double>(took).count();
  if (format == LogFormat::kJson) {
    AppendJsonLine(trace, utc, seconds, out);
  } else {
    AppendCombinedLine(trace, utc, seconds, out);
  }
}

std::string FormatAccessLine(const RequestTrace& trace, system_clock::time_point began,
                             std::chrono::nanoseconds took, LogFormat format) {
  std::string line;
  AppendAccessLine(trace, began, took, format, &line);
  return line;
}

// The lines one thread gathered. Its own lock is taken by that thread for
// each line and by a writer once for the batch.
struct AccessLog::Batch {
  std::mutex mutex;
  std::string text;
};

// The thread starts at once and uses the mutexes, the batches and the stop flag. flusher_ is
// therefore the last member declared, so that the others are built before it runs.
AccessLog::AccessLog() : flusher_([this] { FlushEverySecond(); }) {}

// The flag is set under the mutex the flusher waits with, so the wake-up cannot be missed. The
// lock is released before join(), because the flusher needs it to finish. The last Flush writes
// what came after the flusher's final pass; no thread may still be calling Write by then.
AccessLog::~AccessLog() {
  {
    std::lock_guard<std::mutex> lock(batches_mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  flusher_.join();
  Flush();
}

// A thread registers its batch at its first line and finds it again through the thread_local, so
// later lines skip batches_mutex_. The log owns the batches, so lines of a thread that has ended
// are still written. Each is held by pointer so that its address survives growth of the vector.
AccessLog::Batch& AccessLog::ThreadBatch() {
  struct Mine {
    const AccessLog* log = nullptr;
    Batch* batch = nullptr;
  };
  thread_local Mine mine;
  if (mine.log == this) return *mine.batch;
  std::lock_guard<std::mutex> lock(batches_mutex_);
  batches_.push_back(std::make_unique<Batch>());
  // The extra 1024 bytes take the line that crosses the mark: 65500 bytes plus a line of 200 make
  // 65700, over 65536 but within the 66560 reserved.
  batches_.back()->text.reserve(kBatchBytes + 1024);
  mine = {this, batches_.back().get()};
  return *mine.batch;
}

void AccessLog::WriteOut(std::string_view text) {
  if (text.empty()) return;
  if (file_) {
    file_->write(text.data(), static_cast<std::streamsize>(text.size()));
    file_->flush();
  } else {
    WriteStderrLine(LogLevel::kInfo, text);
  }
}

void AccessLog::FlushAll() {
  std::lock_guard<std::mutex> list(batches_mutex_);
  // Buffers change places, keeping their room: a batch goes on in the one
  // last written out.
  for (const std::unique_ptr<Batch>& batch : batches_) {
    {
      // Held just for the swap, so the owning thread can go on gathering while its earlier lines
      // are written.
      std::lock_guard<std::mutex> lock(batch->mutex);
      if (batch->text.empty()) continue;
      // The batch receives this buffer in the swap, so it is given full room beforehand.
      if (written_.capacity() < kBatchBytes + 1024) written_.reserve(kBatchBytes + 1024);
      written_.swap(batch->text);
    }
    WriteOut(written_);
    written_.clear();
  }
}

void AccessLog::Flush() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  FlushAll();
}

void AccessLog::FlushEverySecond() {
  std::unique_lock<std::mutex> lock(batches_mutex_);
  while (!stopping_) {
    stop_.wait_for(lock, std::chrono::seconds(1));
    // Flush takes batches_mutex_ itself, and a std::mutex cannot be locked twice by one thread. A
    // stop that arrives while it is unlocked is seen by the loop condition; an early wake-up only
    // means an early flush.
    lock.unlock();
    Flush();
    lock.lock();
  }
}

studio::Result<std::unique_ptr<AccessLog>> AccessLog::Open(const Target& target) {
  // A new log is off until the switch below runs. If the file cannot be opened, the log is
  // destroyed on return, which also ends its thread.
  std::unique_ptr<AccessLog> log(new AccessLog());
  auto change = log->Prepare(target);
  if (!change.ok()) return std::move(change).status();
  (*change)();
  return log;
}

// Opening happens here and can fail without touching the current target; the returned function
// only swaps. It captures `this`, so it must not be called after the log is gone. The file is a
// shared_ptr because std::function needs a copyable closure.
studio::Result<std::function<void()>> AccessLog::Prepare(const Target& target) {
  std::shared_ptr<std::ofstream> file;
  if (target.on && !target.path.empty()) {
    auto opened = OpenForAppend(target.path);
    if (!opened.ok()) return std::move(opened).status();
    file = std::move(*opened);
  }
  return std::function<void()>([this, on = target.on, format = target.format, file] {
    // What was gathered for the old target goes there first.
    std::lock_guard<std::mutex> lock(out_mutex_);
    FlushAll();
    format_.store(format, std::memory_order_relaxed);
    file_ = file;
    on_.store(on, std::memory_order_relaxed);
  });
}

void AccessLog::Write(const RequestTrace& trace, system_clock::time_point began,
                      std::chrono::nanoseconds took) {
  if (!on()) return;
  Batch& batch = ThreadBatch();
  // Only this thread writes out its full batches: the buffer they leave in
  // is its own, kept with its room.
  thread_local std::string full;
  {
    std::lock_guard<std::mutex> lock(batch.mutex);
    AppendAccessLine(trace, began, took, format_.load(std::memory_order_relaxed), &batch.text);
    // A batch below the mark stays where it is, for a later line or the flusher to send out.
    if (batch.text.size() < kBatchBytes) return;
    if (full.capacity() < kBatchBytes + 1024) full.reserve(kBatchBytes + 1024);
    full.swap(batch.text);
  }
  // Taken only after the batch's lock is released. FlushAll locks the two in the opposite order,
  // so holding both here could deadlock.
  std::lock_guard<std::mutex> lock(out_mutex_);
  WriteOut(full);
  full.clear();
}

}  // namespace studio_host
