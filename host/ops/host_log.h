// The host's own lines on stderr: start and stop, warnings, failures. As
// text each starts with "studio-host: " (and "warning: " for a warning); with
// --log-format json each is one JSON object with its level, time and
// message. When stderr is the journal (JOURNAL_STREAM names its device and
// inode), every line starts with its priority, <3> for errors, <4> for
// warnings and <6> for information, so `journalctl -p warning` finds them.

#ifndef STUDIO_HOST_OPS_HOST_LOG_H_
#define STUDIO_HOST_OPS_HOST_LOG_H_

#include <chrono>
#include <string>
#include <string_view>

namespace studio_host {

enum class LogLevel { kError, kWarning, kInfo };

// Whether lines are JSON objects; set at start and by a reload, read by
// every thread.
void SetJsonLogLines(bool json);
[[nodiscard]] bool JsonLogLines();

// Writes one line of `level`. `message` has no line end and no
// "studio-host: "; client text in it must be escaped already (log_text.h).
void Log(LogLevel level, std::string_view message);
// The same without the program's name in text: the "listening on" line,
// which scripts wait for.
void LogBare(LogLevel level, std::string_view message);

// Writes `line`, which ends in a line end, on stderr as one write, after the
// journal's priority of `level` when stderr is the journal: the access log.
// `line` may be several lines, each ending in one; each gets the priority.
void WriteStderrLine(LogLevel level, std::string_view line);

// The parts of a line, for tests: the text or JSON object of `message`,
// without priority and line end.
[[nodiscard]] std::string FormatLogLine(LogLevel level, std::string_view message, bool bare,
                                        bool json, std::chrono::system_clock::time_point now);

// `time` as ISO 8601 in UTC with milliseconds: 2006-01-02T15:04:05.000Z.
[[nodiscard]] std::string IsoTime(std::chrono::system_clock::time_point time);

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_HOST_LOG_H_
