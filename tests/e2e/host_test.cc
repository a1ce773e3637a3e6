// studio-host, loading the real module, over HTTP on 127.0.0.1.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::TempDir;
using studio_test::WriteFile;

// Starts real host processes over small libraries and compares their answers, output streams and
// exit statuses with exact expectations. HostTest writes a catalogue and one pack, then starts a
// host whose body limit is low enough to cross cheaply; its tests share kListing as the one
// correct answer. The keep-alive, start-up and sample tests make their own directory and process,
// because they need other options, a failing start or other files.
constexpr char kCatalogue[] =
    R"({"assets":[{"id":"b1","label":"Box","n":NaN}],"categories":["Basic"]})";
// The catalogue merged with pack p1: NaN becomes null, and the pack's asset follows the
// catalogue's own. Its icon "a.svg" turns into "packs/p1/a.svg", and it gains a pack_id and the
// category "Other", which is not added to "categories". The package.json gives no name or vendor,
// so the pack shows its folder name and "Unknown".
constexpr char kListing[] =
    R"({"assets":[{"id":"b1","label":"Box","n":null},)"
    R"({"id":"a","views":{"icon":"packs/p1/a.svg"},"pack_id":"p1","category":"Other"}],)"
    R"("categories":["Basic"],"packs":[{"id":"p1","name":"p1","vendor":"Unknown"}]})";

class HostTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", kCatalogue);
    WriteFile(lib_ / "static/assets/packs/p1/package.json",
              R"({"assets":[{"id":"a","views":{"icon":"a.svg"}}]})");
    // The files must be in place first only for tests that read them at once; later tests rewrite
    // assets.json while this host runs.
    Start({"--threads", "4", "--max-body-mb", "1"});
  }
};

TEST_F(HostTest, ListsTheCatalogueAsStrictJson) {
  auto response = Http(host_->port(), "GET", "/assets?ignored=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.body, kListing);
  // A listing that loads well leaves stdout empty; a failed load writes there.
  EXPECT_EQ(host_->Stdout(), "");
}

TEST_F(HostTest, HeadOptionsAndRefusals) {
  auto head = Http(host_->port(), "HEAD", "/assets");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD must announce the length of the body that GET would send, though it sends none.
  EXPECT_EQ(head.header("content-length"), std::to_string(std::string(kListing).size()));

  auto options = Http(host_->port(), "OPTIONS", "/assets");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.header("allow"), "GET, HEAD, OPTIONS");

  auto post = Http(host_->port(), "POST", "/assets");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, R"({"error":"Method Not Allowed"})");
  EXPECT_EQ(post.header("allow"), "GET, HEAD, OPTIONS");

  // Paths match exactly: a trailing slash, other letter case or a bare prefix is a different,
  // unknown path.
  for (const char* path : {"/assets/", "/nothing", "/ASSETS", "/api"}) {
    auto missing = Http(host_->port(), "GET", path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, R"({"error":"Not Found"})") << path;
  }
}

TEST_F(HostTest, BodiesOverTheLimitGet413AndTheNextRequestIsServed) {
  // One byte over the limit of 1,048,576. A POST to /assets would otherwise get 405, so the 413
  // also shows that the size is judged before the method.
  const std::string big(1024 * 1024 + 1, 'x');
  auto sized = Http(host_->port(), "POST", "/assets", {{"Content-Type", "text/plain"}}, big);
  EXPECT_EQ(sized.status, 413);
  EXPECT_EQ(sized.body, R"({"error":"Request Entity Too Large"})");
  // Without a Content-Length the limit applies as the chunks arrive.
  std::string chunked;
  // The chunk size line is hexadecimal: 10000 is 65,536 bytes. Sixteen chunks fill the limit
  // exactly and the seventeenth passes it, so the 20 sent (1,310,720 bytes) are refused before the
  // end.
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  auto streamed =
      Http(host_->port(), "POST", "/assets", {{"Transfer-Encoding", "chunked"}}, chunked);
  EXPECT_EQ(streamed.status, 413);
  EXPECT_EQ(Http(host_->port(), "GET", "/assets").status, 200);
}

TEST_F(HostTest, ErrorListingWritesOneLineOnStdout) {
  // A broken catalogue is still answered with 200; the failure shows in an "error" member, and the
  // same text goes to stdout as a single line.
  WriteFile(lib_ / "static/assets.json", "{broken");
  auto response = Http(host_->port(), "GET", "/assets");
  EXPECT_EQ(response.status, 200);
  const auto body = response.json();
  ASSERT_EQ(body.as_object().size(), 2u);
  const std::string message = body.find("error")->as_string();
  EXPECT_EQ(host_->Stdout(), "Asset Load Error: " + message + "\n");
  // Once the file is repaired the next request gets the full listing, so the failure must not be
  // remembered.
  WriteFile(lib_ / "static/assets.json", kCatalogue);
  EXPECT_EQ(Http(host_->port(), "GET", "/assets").body, kListing);
}

TEST_F(HostTest, ConcurrentRequestsAllSucceed) {
  // The clients only count, and the check waits until all are joined: 8 threads with 25 requests
  // each make 200. One wrong status or body leaves the total short.
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = Http(host_->port(), "GET", "/assets");
        if (r.status == 200 && r.body == kListing) ++good;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(good.load(), 200);
}

// Many clients send a request's head and body in two writes. On a busy
// keep-alive connection the host must never lose the part of the next
// request that it has already read.
TEST(KeepAliveTest, BodiesInSeparateWritesOnBusyConnections) {
  TempDir lib;
  fs::create_directories(lib / "static");
  auto host = HostProcess::Start(lib.path(), {"--threads", "8"});
  constexpr int kClients = 8;
  constexpr int kRequests = 60;
  std::atomic<int> answered{0};
  std::atomic<int> reopened{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      studio_test::KeepAliveConnection connection(host->port());
      std::string answer;
      for (int i = 0; i < kRequests; ++i) {
        // Client and round number make each id distinct, such as "c3-17", so no two of the
        // concurrent additions share one.
        const std::string body =
            R"({"id":"c)" + std::to_string(c) + "-" + std::to_string(i) + R"("})";
        if (connection.Request("POST", "/api/studio/add", "application/json", body, &answer,
                               true) == 200) {
          ++answered;
        }
        // This follows on the same connection right after the POST, so leftover or missing bytes
        // of that body would spoil it.
        if (connection.Request("GET", "/api/config", "", "", &answer) == 200) ++answered;
      }
      reopened += connection.reopened();
    });
  }
  for (auto& c : clients) c.join();
  // Each round counts a POST and a GET: 2 * 8 * 60 = 960.
  EXPECT_EQ(answered.load(), 2 * kClients * kRequests);
  // Checked apart from the answers, since a client that quietly reconnects could still collect
  // every 200 and hide a connection the host dropped.
  EXPECT_EQ(reopened.load(), 0);
  EXPECT_EQ(host->Stderr().find("parser error"), std::string::npos) << host->Stderr();
}

TEST_F(HostTest, ListensOnceAndStopsCleanlyOnSignals) {
  // Read before the stop, because stopping adds lines of its own to stderr.
  const std::string err = host_->Stderr();
  EXPECT_EQ(err, "listening on http://127.0.0.1:" + std::to_string(host_->port()) + "\n");
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
  auto again = HostProcess::Start(lib_.path());
  EXPECT_EQ(again->Stop(SIGINT), 0);
}

TEST(HostStartTest, StartUpFailuresExitWithStatus2AndOneLine) {
  TempDir dir;
  // An unknown option, a port above 65535, a thread count that is no number and a module file that
  // does not exist. Each must fail before serving, with its one line on stderr and nothing on
  // stdout.
  const std::vector<std::vector<std::string>> failures = {
      {"--bogus"},
      {"--port", "70000"},
      {"--threads", "x"},
      {"--module", (dir / "missing.so").string()}};
  for (const auto& args : failures) {
    auto result = studio_test::RunHost(dir.path(), args);
    EXPECT_EQ(result.exit_status, 2) << args[0];
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(HostStartTest, RefusesAModuleOfAnotherToolchain) {
  TempDir dir;
  const studio_test::TestedHost& host = studio_test::Tested();
  auto result = studio_test::RunHost(dir.path(), {"--module", host.foreign_module});
  EXPECT_EQ(result.exit_status, 2);
  // The foreign module returns no routes but fills in its tag, and the host quotes that tag beside
  // its own. The module writes the tag only when the contract version matches, so this message
  // also depends on both being built against the same version.
  EXPECT_EQ(result.err, "studio-host: module " + host.foreign_module +
                            " was built by another toolchain (msvc/msvc-stl/win64, this host " +
                            host.abi_tag +
                            "): build the host and the module with the same compiler and "
                            "standard library\n");
}

TEST(HostStartTest, PortInUse) {
  TempDir dir;
  auto first = HostProcess::Start(dir.path());
  // The first host stays alive until the end of the test and so keeps its port taken.
  auto result = studio_test::RunHost(dir.path(), {"--port", std::to_string(first->port())});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("cannot listen"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(HostStartTest, ServesAnEmptyWorkingDirectoryAndCreatesNothing) {
  TempDir dir;
  auto host = HostProcess::Start(dir.path());
  EXPECT_EQ(Http(host->port(), "GET", "/assets").body,
            R"({"assets":[],"categories":[],"packs":[]})");
  // Checked after a request, so neither the start nor the listing may create files or folders.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace

namespace {

TEST(SampleLibraryTest, ServesTheBundledLibrary) {
  TempDir dir;
  // The host works on a copy, so the source tree stays as it is.
  fs::copy(fs::path(STUDIO_SOURCE_DIR) / "examples/library", dir.path(),
           fs::copy_options::recursive);
  auto host = HostProcess::Start(dir.path());
  auto listing = Http(host->port(), "GET", "/assets").json();
  // The lookup gives null when the member is absent, so this has to stop the test before the
  // result is dereferenced below.
  ASSERT_TRUE(listing.find("packs") != nullptr) << studio::json::WriteCompact(listing);
  EXPECT_EQ(studio::json::WriteCompact(*listing.find("packs")),
            R"([{"id":"flow-kit","name":"Flowchart Kit","vendor":"Studio Samples"},)"
            R"({"id":"network-kit","name":"Network Kit","vendor":"Studio Samples"}])");
  // These totals span the catalogue and both packs; adding to the sample library means changing
  // them here.
  EXPECT_EQ(listing.find("assets")->as_array().size(), 9u);
  EXPECT_EQ(listing.find("categories")->as_array().size(), 3u);
}

}  // namespace
