// studio-host under hostile load: huge and deep bodies, slow clients and
// many connections at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/documents.h"
#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::IsOk;
using studio_test::TempDir;
using studio_test::WriteFile;

using studio_test::Clock;
using studio_test::ProcStatusKb;
using studio_test::ReadUntilClosed;

class LimitsTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    WriteFile(lib_ / "config.json", R"({"theme":"dark"})");
  }
  void ExpectServed() {
    auto response = Http(host_->port(), "GET", "/api/config");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"theme":"dark"})");
  }
  // The host's gauge of open connections, or -1 when /metrics does not say.
  int OpenConnections() {
    const std::string body = Http(host_->port(), "GET", "/metrics").body;
    const std::string name = "\nstudio_http_connections_open ";
    const std::size_t at = body.find(name);
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + name.size());
  }
};

// 200 MB sent to a host that takes 1 MB: the answer is 413 and the host's
// peak memory stays far below the body's size, with a declared length and
// with chunks alike.
TEST_F(LimitsTest, HugeBodiesAre413WithoutBeingHeld) {
  Start({"--max-body-mb", "1", "--threads", "2"});
  constexpr std::size_t kTotal = 200u << 20;
  const std::string block(1 << 16, 'x');
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "sized");
    const int fd = studio_test::ConnectLoopback(host_->port());
    std::string head =
        "POST /api/studio/add HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
        "application/json\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                    : "Content-Length: " + std::to_string(kTotal) + "\r\n\r\n";
    ASSERT_GT(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
    const std::string chunk = chunked ? "10000\r\n" + block + "\r\n" : block;
    bool sending = true;
    for (std::size_t sent = 0; sending && sent < kTotal; sent += block.size()) {
      for (std::size_t off = 0; off < chunk.size();) {
        const ssize_t n = ::send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          sending = false;  // the host may answer and close early
          break;
        }
        off += static_cast<std::size_t>(n);
      }
    }
    if (sending && chunked) ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    const std::string answer = ReadUntilClosed(fd, Clock::now() + std::chrono::seconds(60));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    if (!studio_test::kSanitized) {  // a sanitizer's shadow memory is no measure of the host's
      const long peak_kb = ProcStatusKb(host_->pid(), "VmHWM");
      EXPECT_GT(peak_kb, 0);
      EXPECT_LT(peak_kb, 64 * 1024) << "peak resident memory in kB";
    }
  }
  ExpectServed();
}

// JSON nested 100,000 deep in a JSON body, in a form field and in stored
// documents gets each route's failure answer, and the host serves on.
TEST_F(LimitsTest, DeepNestingGetsTheFailureAnswers) {
  Start({});
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto add =
      Http(host_->port(), "POST", "/api/studio/add", {{"Content-Type", "application/json"}}, deep);
  EXPECT_EQ(add.status, 400);
  EXPECT_TRUE(add.json().find("error") != nullptr) << add.body;

  auto save = Http(host_->port(), "POST", "/api/studio/save-pack",
                   {{"Content-Type", "application/x-www-form-urlencoded"}},
                   studio_test::UrlEncodedBody({{"packId", "p"}, {"assets", deep}}));
  EXPECT_EQ(save.status, 500);
  EXPECT_EQ(WriteCompact(*save.json().find("success")), "false");
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/packs/p"));

  WriteFile(lib_ / "config.json", deep);
  WriteFile(lib_ / "static/assets.json", "{\"assets\":" + deep + "}");
  EXPECT_EQ(Http(host_->port(), "GET", "/api/config").status, 500);
  auto listing = Http(host_->port(), "GET", "/assets");
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(listing.json().find("error") != nullptr);

  WriteFile(lib_ / "config.json", R"({"theme":"dark"})");
  ExpectServed();
}

// Clients that send one byte a second, in the header and in the body, are
// cut off by the read timeout, and meanwhile a host with one thread serves
// everyone else.
TEST_F(LimitsTest, SlowClientsAreCutOffAndHoldNoThread) {
  Start({"--threads", "1", "--read-timeout", "2"});
  const std::string in_header =
      "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: yes\r\n\r\n";
  const std::string in_body_head =
      "POST /api/studio/add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 40\r\n\r\n";
  std::vector<std::thread> slow;
  std::vector<int> closed_after_s(2, -1);
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([&, i] {
      const int fd = studio_test::ConnectLoopback(host_->port());
      const auto start = Clock::now();
      if (i == 1) ::send(fd, in_body_head.data(), in_body_head.size(), MSG_NOSIGNAL);
      const std::string& trickle = i == 0 ? in_header : std::string(40, ' ');
      for (char c : trickle) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
          char buf[256];
          if (::recv(fd, buf, sizeof(buf), 0) <= 0) break;  // closed by the host
        }
      }
      closed_after_s[i] = static_cast<int>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
      ::close(fd);
    });
  }
  for (int i = 0; i < 3; ++i) {
    ExpectServed();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (std::thread& t : slow) t.join();
  // The trickles would take 60 and 40 seconds; the host ends both long before.
  EXPECT_LT(closed_after_s[0], 20);
  EXPECT_LT(closed_after_s[1], 20);
  ExpectServed();
}

// Clients that ask for a large answer and do not read it are cut off: by
// the write timeout, or, on a keep-alive connection, where the server
// already waits for the next request, by the read timeout. Meanwhile a host
// with one thread serves everyone else.
TEST_F(LimitsTest, ClientsThatDoNotReadAreCutOff) {
  constexpr std::size_t kAnswer = 32u << 20;
  WriteFile(lib_ / "static/assets.json",
            R"({"assets":[{"id":")" + std::string(kAnswer, 'x') + R"("}]})");
  Start({"--threads", "1", "--write-timeout", "2", "--read-timeout", "3"});
  std::vector<int> fds;
  for (const char* connection : {"close", "keep-alive"}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(host_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const std::string request =
        std::string("GET /assets HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: ") + connection +
        "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // The host ends both connections, however long a loaded machine takes to
  // make the answers; the gauge counts the connection that asks too.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int open = OpenConnections();
  while (open > 1 && Clock::now() < deadline) {
    ExpectServed();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    open = OpenConnections();
  }
  ASSERT_EQ(open, 1) << "connections open by the host's count, the one that asks included";
  // Both answers were cut off: what arrives now ends well short of them.
  for (int fd : fds) {
    EXPECT_LT(ReadUntilClosed(fd, Clock::now() + std::chrono::seconds(30)).size(), kAnswer);
    ::close(fd);
  }
  ExpectServed();
}

// Clients of one address that ask for large answers and do not read them
// hold no more than their share of the answer budget: another client's
// listing is answered at once, not once the write timeout (60 s) has given
// their bytes back.
TEST_F(LimitsTest, AnswersNotTakenHoldOnlyTheirClientsShare) {
  constexpr std::size_t kAnswer = 5u << 20;
  WriteFile(lib_ / "static/assets.json",
            R"({"assets":[{"id":")" + std::string(kAnswer, 'x') + R"("}]})");
  Start({"--threads", "2"});
  std::vector<int> stalled;
  for (int i = 0; i < 30; ++i) {
    const int fd = studio_test::ConnectLoopback(host_->port(), "127.0.0.2");
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(studio_test::SendRaw(
        fd, "GET /assets HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"));
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto asked = Clock::now();
  const studio_test::HttpResponse listing = Http(host_->port(), "GET", "/assets");
  const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_EQ(listing.status, 200);
  EXPECT_GT(listing.body.size(), kAnswer);
  EXPECT_LT(waited, 30.0) << "the listing waited for the stalled clients' answers";
  for (int fd : stalled) ::close(fd);
}

// An answer's bytes go once it is written: connections kept open after a
// large answer each hold none of it (they held their last answer whole).
TEST_F(LimitsTest, KeptConnectionsHoldNoAnswerOnceWritten) {
  if (studio_test::kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no measure of the host's";
  }
  constexpr std::size_t kAnswer = 4u << 20;
  constexpr int kConnections = 16;
  WriteFile(lib_ / "static/assets.json",
            R"({"assets":[{"id":")" + std::string(kAnswer, 'x') + R"("}]})");
  Start({"--threads", "2"});
  const long before_kb = ProcStatusKb(host_->pid(), "VmRSS");
  std::vector<std::unique_ptr<studio_test::KeepAliveConnection>> kept;
  for (int i = 0; i < kConnections; ++i) {
    kept.push_back(std::make_unique<studio_test::KeepAliveConnection>(host_->port()));
    std::string answer;
    ASSERT_EQ(kept.back()->Request("GET", "/assets", "", "", &answer), 200);
    ASSERT_GT(answer.size(), kAnswer);
  }
  const long after_kb = ProcStatusKb(host_->pid(), "VmRSS");
  EXPECT_LT(after_kb - before_kb, static_cast<long>(4 * kAnswer / 1024))
      << "resident kB grew from " << before_kb << " to " << after_kb << " with " << kConnections
      << " kept connections";
}

// Bodies that trickle in from one address hold no more than that client's
// share of the body budget, so another client's upload is read at once,
// and a body slower than --min-body-rate is cut off with 408 after its
// first 10 seconds.
TEST_F(LimitsTest, SlowBodiesHoldTheirShareAndAreCutOff) {
  fs::create_directories(lib_ / "static/assets");
  Start({"--threads", "2", "--max-body-mb", "8", "--max-body-memory-mb", "16"});
  const std::string head = "POST /api/studio/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                           studio_test::MultipartContentType() +
                           "\r\nContent-Length: " + std::to_string(8u << 20) + "\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<int> cut{0};
  std::vector<std::thread> trickles;
  for (int i = 0; i < 5; ++i) {
    trickles.emplace_back([&] {
      const int fd = studio_test::ConnectLoopback(host_->port(), "127.0.0.2");
      bool sending = studio_test::SendRaw(fd, head);
      while (sending && !done) {
        sending = studio_test::SendRaw(fd, "x");  // a byte a second
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0 &&
            std::string_view(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 408")) {
          ++cut;
        }
        break;
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = Clock::now();
  const auto upload = studio_test::PostMultipart(host_->port(), "/api/studio/upload",
                                                 {{"file", std::string(1 << 20, 'u'), "u.bin"}});
  const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_EQ(upload.status, 200);
  EXPECT_LT(waited, 20.0) << "the upload waited for the trickling bodies";
  // The one admitted first is cut off after its first 10 seconds; the
  // others wait for their client's share behind it.
  const auto deadline = Clock::now() + std::chrono::seconds(40);
  while (cut == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  for (std::thread& t : trickles) t.join();
  EXPECT_GE(cut.load(), 1);
  ExpectServed();
}

// Opens `count` connections at once and sends a request for `target` on
// each.
std::vector<int> AskAtOnce(int port, int count, const std::string& target) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(studio_test::ConnectLoopback(port));
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int fd : fds) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fds;
}

// Reads every connection of `fds` until the host closes it and returns how
// many got a 200 with `body`; every other one must have been closed without
// a partial answer. The connections stay open.
int CountServed(const std::vector<int>& fds, const std::string& body) {
  std::vector<std::string> answers(fds.size());
  std::vector<bool> open(fds.size(), true);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t left = fds.size();
  while (left > 0 && Clock::now() < deadline) {
    std::vector<pollfd> polls;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (open[i]) {
        polls.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    }
    if (::poll(polls.data(), polls.size(), 200) <= 0) continue;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(polls[k].fd, buf, sizeof(buf), 0);
      if (n > 0) {
        answers[index[k]].append(buf, static_cast<std::size_t>(n));
      } else {
        open[index[k]] = false;
        --left;
      }
    }
  }
  int served = 0;
  for (const std::string& answer : answers) {
    if (answer.empty()) continue;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with(body)) << answer;
    ++served;
  }
  return served;
}

// The same for `count` connections at once asking for the configuration,
// closed afterwards.
int ServeAtOnce(int port, int count, const std::string& target = "/api/config",
                const std::string& body = R"({"theme":"dark"})") {
  const std::vector<int> fds = AskAtOnce(port, count, target);
  const int served = CountServed(fds, body);
  for (int fd : fds) ::close(fd);
  return served;
}

// 32 uploads just under the body limit at once hold no more than the body
// budget in memory, and every one is stored whole.
TEST_F(LimitsTest, ParallelBodiesStayWithinTheBodyBudget) {
  Start({"--max-body-mb", "8", "--max-body-memory-mb", "16", "--threads", "4"});
  fs::create_directories(lib_ / "static/assets");
  constexpr int kUploads = 32;
  constexpr std::size_t kBytes = (8u << 20) - 4096;  // leaves room for the form's own lines
  std::vector<int> statuses(kUploads, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kUploads; ++i) {
    clients.emplace_back([&, i] {
      const std::string name = "u" + std::to_string(i) + ".bin";
      statuses[i] = studio_test::PostMultipart(
                        host_->port(), "/api/studio/upload",
                        {{"file", std::string(kBytes, static_cast<char>('a' + i % 26)), name}})
                        .status;
    });
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    const std::string stored =
        studio_test::ReadFile(lib_ / "static/assets" / ("u" + std::to_string(i) + ".bin"));
    EXPECT_EQ(stored, std::string(kBytes, static_cast<char>('a' + i % 26))) << i;
  }
  // 16 MiB of bodies, the host's own 10 MiB or so, and its buffers.
  if (!studio_test::kSanitized) {
    EXPECT_LT(ProcStatusKb(host_->pid(), "VmHWM"), 40 * 1024) << "peak resident memory in kB";
  }
  ExpectServed();
}

// A handler that runs longer than 10 seconds
// (here: a registration waiting for a lock that another process holds)
// still gets its answer to the client.
TEST_F(LimitsTest, SlowHandlersAreAnswered) {
  Start({"--threads", "2"});
  auto lock = studio::storage::LockCatalogue(lib_ / "static/assets.json", std::chrono::seconds(10));
  ASSERT_THAT(lock, IsOk());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets.json").find("late"), std::string::npos)
        << "the registration passed the held lock";
    const studio::storage::DirectoryLock released = std::move(*lock);  // the lock goes with it
  });
  studio_test::HttpResponse response;
  std::string failure;
  try {
    response = Http(host_->port(), "POST", "/api/studio/add",
                    {{"Content-Type", "application/json"}}, R"({"id":"late"})");
  } catch (const std::exception& e) {
    failure = e.what();
  }
  release.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"success":true})");
  EXPECT_NE(studio_test::ReadFile(lib_ / "static/assets.json").find(R"("id": "late")"),
            std::string::npos);
}

// When the open-file limit falls below what the host counted on (another
// program took the system's descriptors, say), accepting fails: the host
// pauses its accepting, says so once a second at most, and goes on once
// descriptors are back, so that every client is served in the end and the
// host answers afterwards.
TEST_F(LimitsTest, AcceptingGoesOnWhenDescriptorsWereShort) {
  if (studio_test::kSanitized) {
    // The sanitizers probe memory through a pipe: with no descriptor left
    // a sound object reads as a bad one and the check stops the host.
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own";
  }
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1024) GTEST_SKIP() << "the open-file limit is below 1024";
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  host_ =
      HostProcess::StartProgram({"prlimit", "--nofile=1024:1024", studio_test::Tested().command[0]},
                                lib_.path(), {"--threads", "2"});
  ASSERT_EQ(studio_test::RunProgram("prlimit", lib_.path(),
                                    {"--pid", std::to_string(host_->pid()), "--nofile=100:100"})
                .exit_status,
            0);
  const auto start = Clock::now();
  // The host's own route opens no file, which could fail for want of one.
  EXPECT_EQ(ServeAtOnce(host_->port(), 400, "/healthz", R"({"status":"ok"})"), 400);
  int healthy = 0;
  for (int i = 0; i < 20; ++i) healthy += Http(host_->port(), "GET", "/healthz").status == 200;
  EXPECT_EQ(healthy, 20);
  const std::string err = host_->Stderr();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t pauses = 0;
  for (std::size_t at = err.find("cannot accept connections for now"); at != std::string::npos;
       at = err.find("cannot accept connections for now", at + 1)) {
    ++pauses;
  }
  EXPECT_GE(pauses, 1u) << err;
  EXPECT_LE(pauses, seconds + 1) << err;
}

TEST_F(LimitsTest, AThousandConnectionsAtOnceAreAllServed) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "the open-file limit is below 1200";
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  // With the default limit, and with a limit far below the crowd, where
  // the rest wait to be accepted.
  for (const char* max_connections : {"4096", "50"}) {
    SCOPED_TRACE(max_connections);
    Start({"--threads", "4", "--max-connections", max_connections});
    EXPECT_EQ(ServeAtOnce(host_->port(), 1000), 1000);
    ExpectServed();
  }
}

}  // namespace
