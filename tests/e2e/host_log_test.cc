// The host's own lines as log collectors read them: with --log-format json
// every line on stderr is one JSON object, and under the journal every line
// carries its priority.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/json/reader.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

using studio_test::HostProcess;
using studio_test::Http;
using studio_test::TempDir;

// Splits at newlines. The newline that ends the text adds no empty line, so "a\nb\n" gives two
// lines, but a blank line in the middle is kept as an empty string and would fail the per-line
// checks of both tests. A last line still without its newline counts too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (5 s at most) until stderr holds `count` lines.
std::vector<std::string> WaitForLines(const HostProcess& host, std::size_t count) {
  // Reaching the deadline is no failure here: the lines read so far are returned, and the caller's
  // own expectations then show which one did not come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> lines = Lines(host.Stderr());
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = Lines(host.Stderr());
  }
  return lines;
}

// A library without its static folder: the start warns, an upload fails
// with a line of the host's, a listing is logged.
TEST(HostLogTest, InJsonEveryLineIsOneObjectWithLevelTimeAndMessage) {
  TempDir lib;
  auto host = HostProcess::Start(lib.path(), {"--log-format", "json"});
  ASSERT_EQ(Http(host->port(), "GET", "/assets").status, 200);
  ASSERT_EQ(
      studio_test::PostMultipart(host->port(), "/api/studio/upload", {{"file", "PNG", "icon.png"}})
          .status,
      500);
  // The lines are awaited before the stop because a client can hold its answer before the host has
  // logged the request. The result is dropped, since stderr is read again after the stop to take
  // in the closing lines as well.
  WaitForLines(*host, 5);
  ASSERT_EQ(host->Stop(SIGTERM), 0);
  std::vector<std::string> levels, messages;
  for (const std::string& line : Lines(host->Stderr())) {
    auto parsed = studio::json::Parse(line);
    // An assertion, not an expectation, because the following lines dereference the parsed value.
    ASSERT_TRUE(parsed.ok()) << "not JSON: " << line;
    ASSERT_TRUE(parsed->is_object()) << line;
    for (const char* member : {"level", "time", "message"})
      ASSERT_NE(parsed->find(member), nullptr) << member << " missing: " << line;
    // The match covers the whole string: UTC with exactly three decimals and a final Z. A time
    // without the fraction, or with an offset such as +00:00, fails.
    EXPECT_TRUE(std::regex_match(parsed->find("time")->as_string(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << line;
    levels.push_back(parsed->find("level")->as_string());
    messages.push_back(parsed->find("message")->as_string());
    // Only lines about a request carry remote_addr; those must also give the status as a positive
    // integer.
    if (parsed->find("remote_addr") != nullptr) {
      EXPECT_GT(parsed->find("status")->as_integer(), 0) << line;
    }
  }
  // Looked up among all messages, so neither their order nor further lines matter.
  EXPECT_THAT(messages, testing::Contains(testing::StartsWith("listening on http://")));
  EXPECT_THAT(messages, testing::Contains("GET /assets 200"));
  EXPECT_THAT(messages, testing::Contains(testing::HasSubstr("upload_asset failed")));
  EXPECT_THAT(messages, testing::Contains("stopped"));
  EXPECT_THAT(levels, testing::Contains("warning"));  // the missing static folder
  EXPECT_THAT(levels, testing::Contains("error"));    // the failed upload
}

TEST(HostLogTest, UnderTheJournalEveryLineStartsWithItsPriority) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "no journal on Windows";
  TempDir lib;
  auto host = HostProcess::StartAsJournalService(lib.path());
  ASSERT_EQ(Http(host->port(), "GET", "/assets").status, 200);
  ASSERT_EQ(
      studio_test::PostMultipart(host->port(), "/api/studio/upload", {{"file", "PNG", "icon.png"}})
          .status,
      500);
  WaitForLines(*host, 5);
  ASSERT_EQ(host->Stop(SIGTERM), 0);
  const std::vector<std::string> lines = Lines(host->Stderr());
  for (const std::string& line : lines) {
    // The digits are syslog priorities: 3 error, 4 warning, 6 informational. Any other priority
    // fails, and so does a prefix with no text after it.
    EXPECT_TRUE(std::regex_match(line, std::regex("<[346]>.+"))) << "no priority: " << line;
  }
  EXPECT_THAT(lines, testing::Contains(testing::StartsWith("<6>listening on http://")));
  EXPECT_THAT(lines,
              testing::Contains(testing::StartsWith("<4>studio-host: warning: the library's")));
  EXPECT_THAT(lines,
              testing::Contains(testing::AllOf(testing::StartsWith("<3>studio-host: request "),
                                               testing::HasSubstr("upload_asset failed"))));
  EXPECT_THAT(
      lines, testing::Contains(testing::AllOf(testing::StartsWith("<6>127.0.0.1 - - ["),
                                              testing::HasSubstr("\"GET /assets HTTP/1.1\" 200"))));
  // Compared as a whole line. Here the text keeps the "studio-host: " prefix, whereas the JSON
  // message for the same event is plain "stopped".
  EXPECT_THAT(lines, testing::Contains("<6>studio-host: stopped"));
}

}  // namespace
