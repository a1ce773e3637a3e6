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

struct Utc {
  int year;
  unsigned month, day;
  long hour, minute, second, millisecond;
};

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

void AppendJsonField(const char* name, const std::string& value, std::string* out) {
  out->append(",\"").append(name).append("\":");
  if (value.empty()) {
    out->append("null");
  } else {
    AppendJsonString(value, out);
  }
}

std::string CombinedLine(const RequestTrace& t, const Utc& utc, double seconds) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string line;
  line.reserve(256);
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
  char text[96];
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
  return line;
}

// Like every line of the host's in JSON: level, time and message first.
std::string JsonLine(const RequestTrace& t, const Utc& utc, double seconds) {
  std::string line;
  line.reserve(384);
  char text[96];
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
  return line;
}

studio::Result<std::unique_ptr<std::ofstream>> OpenForAppend(const std::string& path) {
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

std::string FormatAccessLine(const RequestTrace& trace, system_clock::time_point began,
                             std::chrono::nanoseconds took, LogFormat format) {
  const Utc utc = ToUtc(began);
  const double seconds = std::chrono::duration<double>(took).count();
  return format == LogFormat::kJson ? JsonLine(trace, utc, seconds)
                                    : CombinedLine(trace, utc, seconds);
}

studio::Result<std::unique_ptr<AccessLog>> AccessLog::Open(const Target& target) {
  std::unique_ptr<AccessLog> log(new AccessLog());
  auto change = log->Prepare(target);
  if (!change.ok()) return std::move(change).status();
  (*change)();
  return log;
}

studio::Result<std::function<void()>> AccessLog::Prepare(const Target& target) {
  std::shared_ptr<std::ofstream> file;
  if (target.on && !target.path.empty()) {
    auto opened = OpenForAppend(target.path);
    if (!opened.ok()) return std::move(opened).status();
    file = std::move(*opened);
  }
  return std::function<void()>([this, on = target.on, format = target.format, file] {
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = format;
    file_ = file;
    on_.store(on, std::memory_order_relaxed);
  });
}

void AccessLog::Write(const RequestTrace& trace, system_clock::time_point began,
                      std::chrono::nanoseconds took) {
  if (!on()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string line = FormatAccessLine(trace, began, took, format_);
  if (file_) {
    file_->write(line.data(), static_cast<std::streamsize>(line.size()));
    file_->flush();
  } else {
    WriteStderrLine(LogLevel::kInfo, line);
  }
}

}  // namespace studio_host
