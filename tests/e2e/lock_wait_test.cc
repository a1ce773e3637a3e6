// Handlers that wait never hold up the others: while this test holds the
// catalogue's lock, registrations queue behind it and the reading routes
// still answer; once the lock goes, every registration is stored.

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/documents.h"
#include "studio/json/reader.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::IsOk;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;

constexpr int kRegistrations = 64;
constexpr unsigned kHostThreads = 2;

// Threads of `pid` waiting for a lock right now: inside a lock call
// (flock or fcntl), or in the pause between two attempts of a polled wait.
int ThreadsWaitingForALock(pid_t pid) {
  int waiting = 0;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    if (in >> number && (number == SYS_flock || number == SYS_fcntl ||
                         number == SYS_clock_nanosleep || number == SYS_nanosleep)) {
      ++waiting;
    }
  }
  return waiting;
}

template <typename T>
bool ReadyWithin(std::future<T>& future, std::chrono::seconds limit) {
  return future.wait_for(limit) == std::future_status::ready;
}

TEST(LockWaitTest, ReadingRoutesAnswerWhileRegistrationsWaitForTheCatalogue) {
  if (studio_test::Tested().windows) {
    // Its lock is the same lock file's, but its waiting threads are not the
    // lock and sleep calls that ThreadsWaitingForALock looks for.
    GTEST_SKIP() << "a Windows host under Wine does not wait in the calls this test counts";
  }
  TempDir lib;
  fs::create_directories(lib / "static/assets");
  const std::string catalogue = R"({"assets": [{"id": "a"}], "categories": []})";
  WriteFile(lib / "static/assets.json", catalogue);
  WriteFile(lib / "config.json", R"({"theme": "dark"})");
  // Declared before the host, so that a host that never answers is stopped
  // before they wait for their answers, and the lock goes before they do.
  std::vector<std::future<HttpResponse>> registrations;
  std::future<HttpResponse> config;
  std::future<HttpResponse> listing;
  auto host = HostProcess::Start(lib.path(), {"--threads", std::to_string(kHostThreads)});
  const int port = host->port();
  {
    auto lock =
        studio::storage::LockCatalogue(lib / "static/assets.json", std::chrono::seconds(60));
    ASSERT_THAT(lock, IsOk());
    for (int i = 0; i < kRegistrations; ++i) {
      registrations.push_back(std::async(std::launch::async, [port, i] {
        return Http(port, "POST", "/api/studio/add", {{"Content-Type", "application/json"}},
                    R"({"id":"rec-)" + std::to_string(i) + R"("})");
      }));
    }
    // The registration that leads the batch is stuck on the lock, the
    // others queue behind it. A polled wait leaves its pause between two
    // attempts, so a later count can be lower: the sample that ended the
    // wait is the one that tells.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int waiting = ThreadsWaitingForALock(host->pid());
    while (waiting < 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      waiting = ThreadsWaitingForALock(host->pid());
    }
    ASSERT_GE(waiting, 1) << "no registration ever waited for the catalogue's lock";

    config = std::async(std::launch::async, [port] { return Http(port, "GET", "/api/config"); });
    listing = std::async(std::launch::async, [port] { return Http(port, "GET", "/assets"); });
    ASSERT_TRUE(ReadyWithin(config, 10s)) << "GET /api/config waits for the catalogue's lock";
    ASSERT_TRUE(ReadyWithin(listing, 10s)) << "GET /assets waits for the catalogue's lock";
    const HttpResponse config_answer = config.get();
    EXPECT_EQ(config_answer.status, 200);
    EXPECT_EQ(config_answer.body, R"({"theme":"dark"})");
    const HttpResponse listing_answer = listing.get();
    EXPECT_EQ(listing_answer.status, 200);
    EXPECT_EQ(listing_answer.body, R"({"assets":[{"id":"a"}],"categories":[],"packs":[]})");
    for (auto& registration : registrations) {
      EXPECT_FALSE(ReadyWithin(registration, 0s)) << "a registration passed the held lock";
    }
    EXPECT_EQ(ReadFile(lib / "static/assets.json"), catalogue);
  }

  for (auto& registration : registrations) {
    ASSERT_TRUE(ReadyWithin(registration, 60s)) << "a registration never finished";
    const HttpResponse answer = registration.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"success":true})");
  }
  auto stored = studio::json::Parse(ReadFile(lib / "static/assets.json"));
  ASSERT_THAT(stored, IsOk());
  std::multiset<std::string> ids;
  for (const auto& record : stored->find("assets")->as_array())
    ids.insert(record.find("id")->as_string());
  std::multiset<std::string> expected = {"a"};
  for (int i = 0; i < kRegistrations; ++i) expected.insert("rec-" + std::to_string(i));
  EXPECT_EQ(ids, expected);
}

}  // namespace
