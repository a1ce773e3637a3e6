// Requests the host cannot or will not read, against the real host: each
// gets an answer with a JSON body, also when the client sends everything
// before it reads, and bodies that will not be read are not waited for.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using studio_test::Clock;
using studio_test::RawExchange;
using studio_test::WriteFile;

// The status line and the body of a raw answer; what the answer says about
// the connection is checked apart.
std::string StatusAndBody(const std::string& answer) {
  const std::size_t line_end = answer.find("\r\n");
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (line_end == std::string::npos || head_end == std::string::npos) return "no answer: " + answer;
  return answer.substr(0, line_end) + " " + answer.substr(head_end + 4);
}

std::size_t CountLines(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class BadRequestTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    WriteFile(lib_ / "config.json", "{}");
    Start({"--max-body-mb", "1"});
  }
  std::string Head(const std::string& request_line, const std::string& fields = "") const {
    return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n" + fields +
           "\r\n";
  }
};

TEST_F(BadRequestTest, MalformedRequestsAreAnsweredWithJsonAndClosed) {
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  const std::string bad = R"(HTTP/1.1 400 Bad Request {"error":"Bad Request"})";
  const std::string too_large =
      R"(HTTP/1.1 431 Request Header Fields Too Large {"error":"Request Header Fields Too Large"})";
  std::string many_fields;
  for (int i = 0; i < 10000; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  const std::vector<Case> cases = {
      {"bad request line", Head("GET /api/config HTTP/one"), bad},
      {"no request line", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", bad},
      {"bad header", Head("GET /api/config HTTP/1.1", "No colon here\r\n"), bad},
      {"1 MB header",
       Head("GET /api/config HTTP/1.1", "X-Big: " + std::string(1 << 20, 'a') + "\r\n"), too_large},
      {"10,000 headers", Head("GET /api/config HTTP/1.1", many_fields), too_large},
      {"invalid chunk size",
       Head("POST /api/studio/add HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "zz\r\n", bad},
      {"two Content-Lengths",
       Head("POST /api/studio/add HTTP/1.1", "Content-Length: 2\r\nContent-Length: 3\r\n") + "{}",
       bad},
      {"unknown method", Head("FETCH /api/config HTTP/1.1"),
       R"(HTTP/1.1 501 Not Implemented {"error":"Not Implemented"})"},
      // A body of another coding would reach the handler as it is.
      {"transfer coding",
       Head("POST /api/studio/add HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n",
       R"(HTTP/1.1 501 Not Implemented {"error":"Not Implemented"})"},
      // Heads that HTTP refuses, which a lenient reader would let pass the
      // Host and origin checks.
      {"space before a colon",
       "POST /api/studio/add HTTP/1.1\r\nHost : evil.example\r\nContent-Length: 2\r\n\r\n{}", bad},
      {"two Hosts", Head("GET /api/config HTTP/1.1", "Host: evil.example\r\n"), bad},
      {"no Host", "GET /api/config HTTP/1.1\r\n\r\n", bad},
      {"no host[:port]", "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1:x@evil.example\r\n\r\n", bad},
      {"target too long", Head("GET /" + std::string(10000, 'a') + " HTTP/1.1"),
       R"(HTTP/1.1 414 URI Too Long {"error":"URI Too Long"})"},
  };
  for (const Case& c : cases) {
    const std::string answer = RawExchange(host_->port(), c.request);
    EXPECT_EQ(StatusAndBody(answer), c.answer) << c.name;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << c.name;
  }
  // One log line per connection, and a request after a good one on the
  // same connection is answered too.
  EXPECT_EQ(CountLines(host_->Stderr(), " refused with "), cases.size()) << host_->Stderr();
  const std::string pipelined =
      RawExchange(host_->port(), Head("GET /api/config HTTP/1.1") + Head("FETCH / HTTP/1.1"));
  EXPECT_EQ(pipelined.rfind("HTTP/1.1 200 OK", 0), 0u) << pipelined;
  EXPECT_NE(pipelined.find("HTTP/1.1 501 Not Implemented"), std::string::npos) << pipelined;
}

// A client that sends a large body after a bad head before it reads gets the
// answer, not a reset: the host drains what follows before it closes.
TEST_F(BadRequestTest, AnswersReachClientsThatSendEverythingFirst) {
  const std::string junk(8 << 20, 'j');
  const std::string answer = RawExchange(host_->port(), Head("FETCH /api/config HTTP/1.1") + junk);
  EXPECT_EQ(StatusAndBody(answer), R"(HTTP/1.1 501 Not Implemented {"error":"Not Implemented"})");
  const std::string too_large =
      RawExchange(host_->port(), Head("POST /api/studio/add HTTP/1.1",
                                      "Content-Length: " + std::to_string(junk.size()) + "\r\n") +
                                     junk);
  EXPECT_EQ(StatusAndBody(too_large),
            R"(HTTP/1.1 413 Request Entity Too Large {"error":"Request Entity Too Large"})");
}

// Log lines that clients cause are limited in rate: a burst of bad requests
// leaves far fewer lines than requests, and the next line written says how
// many were dropped.
TEST_F(BadRequestTest, LogLinesAreLimitedInRate) {
  const auto lines = [this] {
    const std::string err = host_->Stderr();
    return CountLines(err, "\n") - CountLines(err, " log lines dropped");
  };
  const std::size_t before = lines();
  const auto start = Clock::now();
  constexpr int kFlood = 400;
  for (int i = 0; i < kFlood; ++i) RawExchange(host_->port(), "\x01\r\n\r\n");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t logged = lines() - before;
  // A burst of 50, then 10 a second.
  EXPECT_LE(logged, 50 + 10 * seconds + 1) << seconds << " s";
  EXPECT_LT(logged, static_cast<std::size_t>(kFlood));
  // Once the rate allows a line again, it comes after the count of the
  // lines dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawExchange(host_->port(), "\x01\r\n\r\n");
  EXPECT_NE(host_->Stderr().find(" log lines dropped\n"), std::string::npos) << host_->Stderr();
}

// A request whose head already decides the answer is answered as soon as
// the head arrives, without the client sending the body.
TEST_F(BadRequestTest, BodiesThatWillNotBeReadAreNotWaitedFor) {
  struct Case {
    std::string name;
    std::string head;
    std::string status_line;
  };
  const std::string expect = "Expect: 100-continue\r\n";
  const std::vector<Case> cases = {
      {"declared over the limit",
       Head("POST /api/studio/add HTTP/1.1", "Content-Length: 200000000\r\n"),
       "HTTP/1.1 413 Request Entity Too Large"},
      {"over the limit, expecting 100",
       Head("POST /api/studio/add HTTP/1.1", expect + "Content-Length: 2000000\r\n"),
       "HTTP/1.1 413 Request Entity Too Large"},
      {"no route, expecting 100",
       Head("POST /api/nothing HTTP/1.1", expect + "Content-Length: 10\r\n"),
       "HTTP/1.1 404 Not Found"},
      {"another method, expecting 100",
       Head("POST /api/config HTTP/1.1", expect + "Content-Length: 10\r\n"),
       "HTTP/1.1 405 Method Not Allowed"},
      {"not JSON for a JSON route, expecting 100",
       Head("POST /api/studio/add HTTP/1.1",
            expect + "Content-Type: multipart/form-data\r\nContent-Length: 10\r\n"),
       "HTTP/1.1 415 Unsupported Media Type"},
      {"refused origin, expecting 100",
       Head("POST /api/studio/add HTTP/1.1",
            expect + "Origin: http://evil.example\r\nContent-Length: 10\r\n"),
       "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    const int fd = studio_test::ConnectLoopback(host_->port());
    ASSERT_TRUE(studio_test::SendRaw(fd, c.head));
    const std::string answer =
        studio_test::ReadUntilClosed(fd, Clock::now() + std::chrono::seconds(20));
    ::close(fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << c.name;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
  }
}

// "Expect: 100-continue" gets "100 Continue" before the client sends the
// body, and the request is then served as usual.
TEST_F(BadRequestTest, ContinueIsSentBeforeTheBody) {
  const std::string body = R"({"id":"x1"})";
  const int fd = studio_test::ConnectLoopback(host_->port());
  ASSERT_TRUE(studio_test::SendRaw(
      fd, Head("POST /api/studio/add HTTP/1.1",
               "Connection: close\r\nContent-Type: application/json\r\nExpect: "
               "100-continue\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n")));
  std::string interim;
  char c = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!interim.ends_with("\r\n\r\n") && Clock::now() < deadline && ::recv(fd, &c, 1, 0) == 1) {
    interim += c;
  }
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(studio_test::SendRaw(fd, body));
  const std::string answer = studio_test::ReadUntilClosed(fd, deadline);
  ::close(fd);
  EXPECT_EQ(StatusAndBody(answer), R"(HTTP/1.1 200 OK {"success":true})");
}

}  // namespace
