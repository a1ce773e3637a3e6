// The host tells a service manager (systemd's Type=notify) when it is ready
// and when it stops, over the socket that $NOTIFY_SOCKET names.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

// A datagram socket bound at `path`, as the service manager listens.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  // The next message; empty after 10 s without one.
  std::string Next() {
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, n) : std::string();
  }

 private:
  int fd_;
  bool bound_ = false;
};

using ServiceNotifyTest = studio_test::LibraryHostTest;

TEST_F(ServiceNotifyTest, ReadyOnceListeningAndStoppingAtTheStop) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "no service manager socket on Windows";
  fs::create_directories(lib_ / "static");
  studio_test::TempDir run;
  NotifySocket socket(run / "notify");
  ASSERT_TRUE(socket.bound());
  ::setenv("NOTIFY_SOCKET", (run / "notify").c_str(), 1);
  Start();
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(socket.Next(), "READY=1");
  EXPECT_EQ(Get("/healthz").status, 200);  // ready means serving
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
  EXPECT_EQ(socket.Next(), "STOPPING=1");
}

}  // namespace
