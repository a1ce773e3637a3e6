// SIGTERM and SIGINT on the real studio-host: it stops accepting, lets the
// requests in flight finish up to --shutdown-timeout, logs what it cut off
// and exits with status 0; a second signal stops it at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using studio_test::LibraryHostTest;
using studio_test::ReadFile;
using testing::HasSubstr;

// A client connection that sends a request in pieces, as a slow upload does.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(Connect(port)) {}
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // A socket connected to 127.0.0.1:port, or -1 when refused.
  static int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }

  bool ok() const { return fd_ >= 0; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything until the host closes the connection (20 s at most).
  std::string ReadToEnd() {
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int fd_;
};

constexpr char kBoundary[] = "slowboundary";

// An upload of `image` as slow.png: the head and the body's first half,
// then the rest.
std::pair<std::string, std::string> SlowUpload(const std::string& image) {
  const std::string body = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"slow.png\"\r\n\r\n" +
                           image + "\r\n--" + kBoundary + "--\r\n";
  const std::string head = std::string("POST /api/studio/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                           "Content-Type: multipart/form-data; boundary=" + kBoundary +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::size_t half = body.size() / 2;
  return {head + body.substr(0, half), body.substr(half)};
}

class GracefulStopTest : public LibraryHostTest {
 protected:
  // SIGTERM; a Windows host under Wine gets SIGINT, which Wine turns into
  // Ctrl-C.
  static int Term() { return studio_test::Tested().windows ? SIGINT : SIGTERM; }

  void SetUp() override { fs::create_directories(lib_ / "static/assets"); }

  // Waits (10 s at most) until the host counts `n` requests arriving.
  bool Arriving(int n) {
    const std::string sample =
        "\nstudio_http_requests_in_flight{state=\"arriving\"} " + std::to_string(n) + "\n";
    for (int i = 0; i < 500; ++i) {
      if (Get("/metrics").body.find(sample) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits (10 s at most) until stderr holds `text`.
  bool StderrShows(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (host_->Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(GracefulStopTest, ADrainLetsASlowUploadFinish) {
  Start();
  const std::string image(256 * 1024, 'i');
  const auto [first, rest] = SlowUpload(image);
  RawConnection upload(port());
  ASSERT_TRUE(upload.ok());
  upload.Send(first);
  ASSERT_TRUE(Arriving(1));
  // An idle keep-alive connection holds nothing up.
  studio_test::KeepAliveConnection idle(port());
  std::string answer;
  ASSERT_EQ(idle.Request("GET", "/healthz", "", "", &answer), 200);

  ASSERT_EQ(::kill(host_->pid(), Term()), 0);
  // The health check's answer may still count as in flight, its write
  // being noted an instant after the client has it.
  ASSERT_TRUE(
      StderrShows("studio-host: stopping: no longer accepting connections; waiting up "
                  "to 10 s for "))
      << host_->Stderr();
  // No new connection is taken.
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    const int fd = RawConnection::Connect(port());
    refused = fd < 0;
    if (fd >= 0) ::close(fd);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);

  upload.Send(rest);
  const std::string response = upload.ReadToEnd();
  EXPECT_THAT(response, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(response, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(response, testing::EndsWith(R"({"success":true,"path":"slow.png"})"));
  EXPECT_EQ(host_->Wait(), 0);
  EXPECT_TRUE(ReadFile(lib_ / "static/assets/slow.png") == image);
  const std::string err = host_->Stderr();
  EXPECT_THAT(err, HasSubstr("\"POST /api/studio/upload HTTP/1.1\" 200 "));
  EXPECT_THAT(err, testing::EndsWith("studio-host: stopped\n"));
}

TEST_F(GracefulStopTest, TheTimeoutCutsOffWhatIsLeftAndSaysWhat) {
  Start({"--shutdown-timeout", "1"});
  const auto [first, rest] = SlowUpload(std::string(1024, 'i'));
  RawConnection upload(port());
  ASSERT_TRUE(upload.ok());
  upload.Send(first);
  ASSERT_TRUE(Arriving(1));
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
  EXPECT_THAT(host_->Stderr(),
              testing::ContainsRegex("studio-host: stopped after 1 s; cut off 1 request:\n"
                                     "studio-host:   cut off: POST /api/studio/upload, still "
                                     "arriving after [0-9.]+ s\n$"));
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/slow.png"));
}

TEST_F(GracefulStopTest, ASecondSignalStopsAtOnce) {
  Start({"--shutdown-timeout", "3600"});
  const auto [first, rest] = SlowUpload(std::string(1024, 'i'));
  RawConnection upload(port());
  ASSERT_TRUE(upload.ok());
  upload.Send(first);
  ASSERT_TRUE(Arriving(1));
  ASSERT_EQ(::kill(host_->pid(), SIGINT), 0);
  ASSERT_TRUE(StderrShows("1 request in flight\n")) << host_->Stderr();
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
  EXPECT_THAT(host_->Stderr(),
              HasSubstr("studio-host: second stop request: stopping at once; cut off 1 request:\n"
                        "studio-host:   cut off: POST /api/studio/upload, still arriving after "));
}

// A client that went away in the middle of its request, and one whose
// request did not parse, leave nothing to wait for.
TEST_F(GracefulStopTest, ClientsThatWentAwayAreNotWaitedFor) {
  Start({"--shutdown-timeout", "3600"});
  {
    RawConnection gone(port());
    gone.Send("POST /api/studio/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le");
    ASSERT_TRUE(Arriving(1));
  }
  RawConnection garbled(port());
  garbled.Send("POST /api/studio/add HTTP/1.1\r\nContent-Length: x\r\n\r\n");
  EXPECT_THAT(garbled.ReadToEnd(), testing::StartsWith("HTTP/1.1 400 "));
  ASSERT_TRUE(Arriving(0));
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
  EXPECT_THAT(host_->Stderr(),
              testing::EndsWith("studio-host: stopping: no longer accepting connections\n"
                                "studio-host: stopped\n"));
}

// Idle keep-alive connections hold nothing up: with an hour to wait, the
// host stops as soon as its last answer is written.
TEST_F(GracefulStopTest, IdleConnectionsDoNotHoldTheStop) {
  Start({"--shutdown-timeout", "3600"});
  studio_test::KeepAliveConnection idle(port());
  std::string answer;
  ASSERT_EQ(idle.Request("GET", "/healthz", "", "", &answer), 200);
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
  const std::string err = host_->Stderr();
  EXPECT_THAT(err, HasSubstr("studio-host: stopping: no longer accepting connections"));
  EXPECT_THAT(err, testing::EndsWith("studio-host: stopped\n"));
}

}  // namespace
