/*
 * Turns a message into one line of text or JSON and writes it on stderr. Log() and LogBare() go
 * through Write(), which formats with FormatLogLine() and passes the result to WriteStderrLine(),
 * where the journal's priority is added if needed. The JSON switch is an atomic flag read anew for
 * each line, so a change shows from the next line formatted.
 */
#include "host/ops/host_log.h"

#include <atomic>
#include <cstdio>

#include "host/ops/log_text.h"
#include "host/platform.h"

namespace studio_host {
namespace {

std::atomic<bool> json_lines{false};

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

// The journal's priorities (syslog's): err, warning, info.
const char* Priority(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "<3>";
    case LogLevel::kWarning:
      return "<4>";
    case LogLevel::kInfo:
      break;
  }
  return "<6>";
}

bool StderrIsJournal() {
  // Asked once, when the first line is written, and kept: redirecting stderr later does not change
  // the answer.
  static const bool journal = platform::StderrIsJournal();
  return journal;
}

void Write(LogLevel level, std::string_view message, bool bare) {
  const std::string line =
      FormatLogLine(level, message, bare, JsonLogLines(), std::chrono::system_clock::now()) + "\n";
  WriteStderrLine(level, line);
}

}  // namespace

void SetJsonLogLines(bool json) { json_lines.store(json, std::memory_order_relaxed); }
bool JsonLogLines() { return json_lines.load(std::memory_order_relaxed); }

void Log(LogLevel level, std::string_view message) { Write(level, message, false); }
void LogBare(LogLevel level, std::string_view message) { Write(level, message, true); }

void WriteStderrLine(LogLevel level, std::string_view line) {
  if (!StderrIsJournal()) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // Each line of a batch (the access log's) gets its priority.
  const std::string priority = Priority(level);
  // Collected in one buffer so that a batch goes out in a single fwrite and lines of other threads
  // do not land between its lines.
  std::string prefixed;
  prefixed.reserve(line.size() + priority.size());
  while (!line.empty()) {
    const std::size_t newline = line.find('\n');
    // At info level "a\nb\n" becomes "<6>a\n<6>b\n". A last piece without a line end is taken
    // whole, which also ends the loop.
    const std::size_t end = newline == std::string_view::npos ? line.size() : newline + 1;
    prefixed.append(priority).append(line.substr(0, end));
    line.remove_prefix(end);
  }
  std::fwrite(prefixed.data(), 1, prefixed.size(), stderr);
}

std::string FormatLogLine(LogLevel level, std::string_view message, bool bare, bool json,
                          std::chrono::system_clock::time_point now) {
  std::string line;
  if (json) {
    line = std::string("{\"level\":\"") + LevelName(level) + "\",\"time\":\"" + IsoTime(now) +
           "\",\"message\":";
    AppendJsonString(message, &line);
    line += "}";
    return line;
  }
  // Only the name depends on `bare`; a warning keeps its prefix either way, and an error has no
  // word of its own in text.
  if (!bare) line = "studio-host: ";
  if (level == LogLevel::kWarning) line += "warning: ";
  line.append(message);
  return line;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
  // Rounding down, not toward zero, keeps the time of day from being negative: 1 ms before the
  // epoch gives 1969-12-31 and 23:59:59.999.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::milliseconds>(time - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(clock.subseconds().count()));
  return text;
}

}  // namespace studio_host
