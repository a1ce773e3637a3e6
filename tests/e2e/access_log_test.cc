// The access log and request ids of the real studio-host: lines parsed
// field by field, in both formats, on stderr and in a file that a rotation
// moves away.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

namespace fs = std::filesystem;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;

// The access-log lines of `text`: every line but the host's own, which in
// JSON are those without the access fields.
std::vector<std::string> AccessLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const bool json = line.rfind("{", 0) == 0;
    if (json ? line.find("\"remote_addr\":") != std::string::npos
             : line.rfind("listening on ", 0) != 0 && line.rfind("studio-host: ", 0) != 0)
      lines.push_back(line);
  }
  return lines;
}

// A line is written once its answer is, which may be just after the client
// has read it: waits (5 s at most) for `count` lines.
std::vector<std::string> WaitForLines(const std::function<std::string()>& read, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Reads once before looking at the clock. At the deadline it returns what there is, perhaps
  // fewer than `count` lines, so callers check the size before they index.
  std::vector<std::string> lines = AccessLines(read());
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The whole text is read again and the list replaced, not appended to, so no line is counted
    // twice.
    lines = AccessLines(read());
  }
  return lines;
}

// The members stand in the order of the capture groups in ParseCombined, which fills them by
// position; a new field must be added at the same place in both. All are text, so "-" and escapes
// can be compared as written.
struct CombinedLine {
  std::string remote, time, request, status, bytes, referer, agent, forwarded, seconds, id;
};

// Splits a combined-format line with the host's three extra fields; fails
// the test when the line has another shape.
CombinedLine ParseCombined(const std::string& line) {
  // Static, so the pattern is compiled once. The two literals join into one expression. A quoted
  // field may hold no bare quote: a quote from a header that was logged unescaped would end the
  // field early and the line would not match.
  static const std::regex kLine(
      R"re(^(\S+) - - \[(\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000)\] "([^"]*)" (\d{3}) (\d+) )re"
      R"re("([^"]*)" "([^"]*)" "([^"]*)" (\d+\.\d{3}) "([^"]*)"$)re");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) {
    // ASSERT_* needs a function returning void, so the failure is recorded here and empty fields
    // are returned.
    ADD_FAILURE() << "not a combined line: " << line;
    return {};
  }
  // m[0] is the whole line, so the fields begin at m[1].
  return {m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10]};
}

class AccessLogTest : public testing::Test {
 protected:
  // Writes the listing document but no static/assets directory, which the upload test relies on.
  // No host is started here, as each test passes its own flags.
  void SetUp() override { WriteFile(lib_ / "static/assets.json", R"({"assets":[]})"); }

  // Fresh for each test. The hosts are locals of the test bodies, so they are gone before this
  // directory is removed.
  TempDir lib_;
};

TEST_F(AccessLogTest, CombinedLinesFieldByField) {
  // One event loop, so that the lines come in the order of the requests:
  // each loop writes its own lines in batches.
  auto host = HostProcess::Start(lib_.path(), {"--threads", "1"});
  auto listing = Http(host->port(), "GET", "/assets?q=1",
                      {{"Referer", "http://studio.example/edit"},
                       {"User-Agent", "Studio/2.0 \"beta\""},
                       {"X-Forwarded-For", "203.0.113.7, 10.0.0.1"},
                       {"X-Request-Id", "client-id-1"}});
  auto missing = Http(host->port(), "POST", "/nothing/%22x%22", {{"User-Agent", "caf\xc3\xa9"}});
  auto head = Http(host->port(), "HEAD", "/assets", {{"X-Request-Id", "has space"}});
  ASSERT_EQ(listing.status, 200);
  EXPECT_EQ(listing.header("x-request-id"), "client-id-1");

  const auto lines = WaitForLines([&] { return host->Stderr(); }, 3);
  ASSERT_EQ(lines.size(), 3u) << host->Stderr();
  const CombinedLine first = ParseCombined(lines[0]);
  EXPECT_EQ(first.remote, "127.0.0.1");
  EXPECT_EQ(first.request, "GET /assets?q=1 HTTP/1.1");
  EXPECT_EQ(first.status, "200");
  EXPECT_EQ(first.bytes, std::to_string(listing.body.size()));
  EXPECT_EQ(first.referer, "http://studio.example/edit");
  EXPECT_EQ(first.agent, R"(Studio/2.0 \x22beta\x22)");
  EXPECT_EQ(first.forwarded, "203.0.113.7, 10.0.0.1");
  EXPECT_LT(std::stod(first.seconds), 5.0);
  EXPECT_EQ(first.id, "client-id-1");

  const CombinedLine second = ParseCombined(lines[1]);
  EXPECT_EQ(second.request, "POST /nothing/%22x%22 HTTP/1.1");
  EXPECT_EQ(second.status, "404");
  EXPECT_EQ(second.bytes, std::to_string(missing.body.size()));
  EXPECT_EQ(second.referer, "-");
  EXPECT_EQ(second.agent, R"(caf\xC3\xA9)");
  EXPECT_EQ(second.forwarded, "-");
  EXPECT_EQ(second.id, missing.header("x-request-id"));
  EXPECT_TRUE(std::regex_match(second.id, std::regex("[0-9a-f]{32}"))) << second.id;

  // HEAD sends no body; an id with a space is replaced.
  const CombinedLine third = ParseCombined(lines[2]);
  EXPECT_EQ(third.request, "HEAD /assets HTTP/1.1");
  EXPECT_EQ(third.bytes, "0");
  EXPECT_EQ(third.id, head.header("x-request-id"));
  EXPECT_NE(third.id, "has space");
}

// The protocol field says what the client spoke.
TEST_F(AccessLogTest, ProtocolIsTheRequestsOwn) {
  auto host = HostProcess::Start(lib_.path());
  const std::string answer =
      studio_test::RawExchange(host->port(), "GET /healthz HTTP/1.0\r\n\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const auto lines = WaitForLines([&] { return host->Stderr(); }, 1);
  ASSERT_EQ(lines.size(), 1u) << host->Stderr();
  EXPECT_EQ(ParseCombined(lines[0]).request, "GET /healthz HTTP/1.0");
}

TEST_F(AccessLogTest, JsonLinesHoldTheSameFields) {
  auto host = HostProcess::Start(lib_.path(), {"--log-format", "json"});
  auto listing = Http(host->port(), "GET", "/assets",
                      {{"User-Agent", "tab\tand \"quote\""}, {"X-Request-Id", "json-1"}});
  ASSERT_EQ(listing.status, 200);
  const auto lines = WaitForLines([&] { return host->Stderr(); }, 1);
  ASSERT_EQ(lines.size(), 1u) << host->Stderr();
  auto parsed = studio::json::Parse(lines[0]);
  ASSERT_TRUE(parsed.ok()) << lines[0];
  const auto& line = *parsed;
  EXPECT_EQ(line.find("remote_addr")->as_string(), "127.0.0.1");
  EXPECT_EQ(line.find("request_id")->as_string(), "json-1");
  EXPECT_EQ(line.find("method")->as_string(), "GET");
  EXPECT_EQ(line.find("target")->as_string(), "/assets");
  EXPECT_EQ(line.find("protocol")->as_string(), "HTTP/1.1");
  EXPECT_EQ(line.find("status")->as_integer(), 200);
  EXPECT_EQ(line.find("bytes_sent")->as_integer(), static_cast<std::int64_t>(listing.body.size()));
  EXPECT_GE(line.find("duration_s")->as_double(), 0.0);
  // A header that was not sent is null in JSON, where the combined format writes "-".
  EXPECT_TRUE(line.find("referer")->is_null());
  // Parsing gives back the header's own tab and quotes, so the JSON format uses JSON's escapes and
  // not the \x22 form.
  EXPECT_EQ(line.find("user_agent")->as_string(), "tab\tand \"quote\"");
  EXPECT_TRUE(std::regex_match(line.find("time")->as_string(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

// A 500's detail goes to stderr with the id the answer and the access log
// carry, so a user's report can be matched to the log.
TEST_F(AccessLogTest, ErrorLinesCarryTheRequestId) {
  auto host = HostProcess::Start(lib_.path());  // no static/assets: uploads fail
  auto upload =
      studio_test::PostMultipart(host->port(), "/api/studio/upload", {{"file", "PNG", "icon.png"}});
  ASSERT_EQ(upload.status, 500);
  const std::string id = upload.header("x-request-id");
  ASSERT_FALSE(id.empty());
  const auto lines = WaitForLines([&] { return host->Stderr(); }, 1);
  // The error detail also goes to stderr, but AccessLines drops it for its "studio-host: " prefix,
  // which leaves one access line.
  ASSERT_EQ(lines.size(), 1u) << host->Stderr();
  EXPECT_EQ(ParseCombined(lines[0]).id, id);
  // Searches the full stderr for the dropped line. The text stops at "failed: ", so the wording of
  // the cause is left open.
  EXPECT_NE(host->Stderr().find("studio-host: request " + id +
                                ": POST /api/studio/upload: upload_asset failed: "),
            std::string::npos)
      << host->Stderr();
}

// The write calls of the process (the sockets' sends are other calls),
// from /proc.
long WriteCalls(pid_t pid) {
  const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  const std::size_t at = io.find("syscw: ");
  return at == std::string::npos ? -1 : std::stol(io.substr(at + 7));
}

// Lines go to the file in batches, not one write each, and every line is
// there within a second or so.
TEST_F(AccessLogTest, LinesAreWrittenInBatches) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "counts the write calls in /proc";
  TempDir logs;
  const fs::path log = logs / "access.log";
  auto host = HostProcess::Start(lib_.path(), {"--access-log", log.string(), "--threads", "1"});
  studio_test::KeepAliveConnection connection(host->port());
  std::string answer;
  ASSERT_EQ(connection.Request("GET", "/healthz", "", "", &answer), 200);
  ASSERT_EQ(WaitForLines([&] { return ReadFile(log); }, 1).size(), 1u);
  const long before = WriteCalls(host->pid());
  constexpr int kRequests = 500;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(connection.Request("GET", "/healthz", "", "", &answer), 200);
  }
  EXPECT_EQ(WaitForLines([&] { return ReadFile(log); }, kRequests + 1).size(), kRequests + 1u);
  const long calls = WriteCalls(host->pid()) - before;
  EXPECT_GE(calls, 1);
  EXPECT_LT(calls, kRequests / 10) << "write calls for " << kRequests << " lines";
}

TEST_F(AccessLogTest, FileIsReopenedOnSighupAfterARotation) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "Windows has no SIGHUP";
  TempDir logs;
  const fs::path log = logs / "access.log";
  auto host = HostProcess::Start(lib_.path(), {"--access-log", log.string()});
  ASSERT_EQ(Http(host->port(), "GET", "/assets", {{"X-Request-Id", "before"}}).status, 200);
  // Waits until the "before" line is in the file, so that it is certain to be in the one renamed
  // next.
  ASSERT_EQ(WaitForLines([&] { return ReadFile(log); }, 1).size(), 1u);

  // A rename does not affect an open file: the host goes on writing to access.log.1 until it
  // reopens the path.
  fs::rename(log, logs / "access.log.1");
  ASSERT_EQ(::kill(host->pid(), SIGHUP), 0);
  // The reopen happens on a thread of its own: retry until a request lands
  // in the new file (5 s at most).
  std::vector<std::string> fresh;
  for (int i = 0; i < 50 && fresh.empty(); ++i) {
    ASSERT_EQ(Http(host->port(), "GET", "/assets", {{"X-Request-Id", "after"}}).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Between the rename and the reopen nothing exists at this path.
    if (fs::exists(log)) fresh = AccessLines(ReadFile(log));
  }
  ASSERT_FALSE(fresh.empty()) << "nothing written to the reopened file";
  for (const std::string& line : fresh) EXPECT_EQ(ParseCombined(line).id, "after");
  const auto rotated = AccessLines(ReadFile(logs / "access.log.1"));
  ASSERT_FALSE(rotated.empty());
  // Only the first line is certain: "after" requests served before the reopen also land in the
  // rotated file.
  EXPECT_EQ(ParseCombined(rotated.front()).id, "before");
  EXPECT_TRUE(AccessLines(host->Stderr()).empty()) << host->Stderr();
  // SIGHUP ends a process by default, so a normal exit on SIGTERM also shows that the host handled
  // it.
  EXPECT_EQ(host->Stop(SIGTERM), 0);
}

TEST_F(AccessLogTest, QuietWritesNoAccessLog) {
  auto host = HostProcess::Start(lib_.path(), {"--quiet"});
  ASSERT_EQ(Http(host->port(), "GET", "/assets").status, 200);
  ASSERT_EQ(Http(host->port(), "GET", "/nothing").status, 404);
  EXPECT_EQ(host->Stop(SIGTERM), 0);
  EXPECT_TRUE(AccessLines(host->Stderr()).empty()) << host->Stderr();

  TempDir dir;
  auto both = studio_test::RunHost(dir.path(), {"--quiet", "--access-log", "a.log"});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_EQ(both.err,
            "studio-host: --quiet and --access-log a.log: give either --quiet or --access-log\n");
  auto unwritable = studio_test::RunHost(dir.path(), {"--access-log", "missing/a.log"});
  EXPECT_EQ(unwritable.exit_status, 2);
  EXPECT_EQ(unwritable.err, "studio-host: cannot open access log " +
                                studio_test::HostPath(dir / "missing/a.log") +
                                ": No such file or directory\n");
}

}  // namespace
