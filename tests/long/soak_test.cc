// Load soak: mixed traffic from 64 keep-alive connections against a large
// library, with registrations, uploads and pack saves in between. No answer
// may be a 5xx, no listing an error listing, and the host's resident memory
// must not grow once the first minute (or the first third of a shorter run)
// is over.
//
// SOAK_SECONDS (default 600) sets the length; SOAK_LIBRARY names a library
// folder to copy instead of the generated one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using studio_test::HostProcess;
using studio_test::TempDir;

constexpr int kConnections = 64;
constexpr int kPacks = 200;

// The "large" bench library: 1,000 built-in assets in 20 categories, 200
// packs of 20 assets (pack-0000 to pack-0199), a 1 KB configuration and 50
// manual pages, from the bench's own generator.
void GenerateLibrary(const fs::path& lib) {
  const studio_test::RunResult made =
      studio_test::RunProgram(STUDIO_GEN_LIBRARY_PATH, fs::current_path(), {"--out", lib.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
}

// The name the generator gives pack `p`.
std::string PackId(int p) {
  std::string digits = std::to_string(p);
  return "pack-" + std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits;
}

struct Tally {
  std::mutex mutex;
  std::map<std::string, long> requests;  // by kind and status
  std::vector<std::string> problems;
  void Count(const std::string& kind, int status) {
    std::lock_guard<std::mutex> hold(mutex);
    ++requests[kind + " " + std::to_string(status)];
  }
  void Problem(std::string what) {
    std::lock_guard<std::mutex> hold(mutex);
    if (problems.size() < 20) problems.push_back(std::move(what));
  }
};

// One client: a fixed mix of reads, with uploads and pack saves in
// between. Client 0 also registers one record a second, so the catalogue
// grows slowly, as it does in use. No answer may take half the run: one
// that waits that long was starved by the others, even if all of theirs
// were served.
void Client(int port, int index, Clock::duration longest, Clock::time_point end, Tally* tally) {
  studio_test::KeepAliveConnection connection(port);
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1);
  std::string answer;
  const std::string form = studio_test::MultipartContentType();
  auto next_registration = Clock::now();
  for (long n = 0; Clock::now() < end; ++n) {
    const auto asked = Clock::now();
    const unsigned pick = random() % 100;
    std::string kind;
    int status = 0;
    if (index == 0 && Clock::now() >= next_registration) {
      next_registration += std::chrono::seconds(1);
      kind = "registration";
      status = connection.Request(
          "POST", "/api/studio/add", "application/json",
          R"({"id":"soak-)" + std::to_string(n) + R"(","label":"Soak","category":"cat0"})", &answer,
          /*split=*/n % 2 == 0);
    } else if (pick < 30) {
      kind = "listing";
      status = connection.Request("GET", "/assets", "", "", &answer);
      if (status == 200) {
        auto listing = studio::json::Parse(answer);
        if (!listing.ok() || !listing->is_object() || listing->find("error") != nullptr) {
          tally->Problem("error listing: " + answer.substr(0, 200));
        }
      }
    } else if (pick < 45) {
      kind = "config";
      status = connection.Request("GET", "/api/config", "", "", &answer);
    } else if (pick < 60) {
      kind = "help";
      status = connection.Request("GET", "/api/help/list", "", "", &answer);
    } else if (pick < 85) {
      kind = "load-pack";
      status = connection.Request(
          "GET", "/api/studio/load-pack/" + PackId(static_cast<int>(random() % kPacks)), "", "",
          &answer);
    } else if (pick < 90) {
      kind = "missing-pack";
      status = connection.Request(
          "GET", "/api/studio/load-pack/none" + std::to_string(random() % 10), "", "", &answer);
    } else if (pick < 97) {
      kind = "upload";
      status = connection.Request(
          "POST", "/api/studio/upload", form,
          studio_test::MultipartBody(
              {{"file", std::string(4096, 'u'), "soak" + std::to_string(index) + ".png"}}),
          &answer, /*split=*/n % 2 == 0);
    } else {
      kind = "save-pack";
      const std::string id = "soak" + std::to_string(index);
      status = connection.Request(
          "POST", "/api/studio/save-pack", form,
          studio_test::MultipartBody(
              {{"packId", id}, {"assets", R"([{"id":"a","choice":"svg","svgData":"<svg/>"}])"}}),
          &answer, /*split=*/n % 2 == 0);
    }
    tally->Count(kind, status);
    if (const auto waited = Clock::now() - asked; waited > longest) {
      tally->Problem(
          kind + " of client " + std::to_string(index) + " waited " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
          " ms for its answer, more than half the run");
    }
    const bool expected_404 = kind == "missing-pack" && status == 404;
    if (status != 200 && !expected_404) {
      tally->Problem(kind + " answered " + std::to_string(status) + ": " + answer.substr(0, 200));
    }
  }
  // Busy keep-alive connections are never closed by a healthy host.
  if (connection.reopened() > 0) {
    tally->Problem("client " + std::to_string(index) + ": the host closed its connection " +
                   std::to_string(connection.reopened()) + " times");
  }
}

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

TEST(SoakTest, MixedTrafficFrom64ConnectionsStaysHealthy) {
  const int seconds = EnvInt("SOAK_SECONDS", 600);
  TempDir dir;
  const fs::path lib = dir / "library";
  if (const char* source = std::getenv("SOAK_LIBRARY"); source != nullptr && *source != '\0') {
    fs::copy(source, lib, fs::copy_options::recursive);
  } else {
    GenerateLibrary(lib);
  }
  auto host = HostProcess::Start(lib, {});
  const long rss_start = studio_test::ProcStatusKb(host->pid(), "VmRSS");

  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  const auto warm = start + std::chrono::seconds(std::min(60, seconds / 3));
  Tally tally;
  std::vector<std::thread> clients;
  const Clock::duration longest = std::chrono::seconds(seconds) / 2;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back(Client, host->port(), c, longest, end, &tally);
  }

  // Resident memory once a second. Single samples swing with the listings
  // in flight, so the peak of the first ten seconds after the warm-up is
  // compared with the peak of the last ten.
  std::vector<long> after_warm;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (Clock::now() >= warm) after_warm.push_back(studio_test::ProcStatusKb(host->pid(), "VmRSS"));
  }
  for (std::thread& t : clients) t.join();
  ASSERT_GE(after_warm.size(), 2u);
  const std::size_t window = std::min<std::size_t>(10, after_warm.size() / 2);
  const long rss_warm = *std::max_element(after_warm.begin(), after_warm.begin() + window);
  const long rss_end = *std::max_element(after_warm.end() - window, after_warm.end());

  long total = 0;
  for (const auto& [kind, count] : tally.requests) {
    total += count;
    std::printf("  %-20s %ld\n", kind.c_str(), count);
  }
  std::printf(
      "soak: %d s, %d connections, %ld requests; host RSS %ld kB idle at start, "
      "%ld kB peak just after the warm-up, %ld kB peak at the end\n",
      seconds, kConnections, total, rss_start, rss_warm, rss_end);
  for (const std::string& problem : tally.problems) ADD_FAILURE() << problem;
  // Some growth is allocator noise and the catalogue growing with the
  // registrations; a leak grows with the requests, far past this.
  EXPECT_LE(rss_end, rss_warm + rss_warm / 4 + 8 * 1024) << "host RSS grew after the warm-up";
  EXPECT_NE(studio_test::Http(host->port(), "GET", "/api/config").status, 0);
}

}  // namespace
