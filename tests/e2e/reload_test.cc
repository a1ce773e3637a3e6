// SIGHUP rereads the settings of the real studio-host and never stops it:
// what can change while serving changes, what cannot is named as waiting
// for a start, and settings that fail leave the running ones in place.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HostPath;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::TempDir;
using studio_test::WriteFile;

class ReloadTest : public testing::Test {
 protected:
  void SetUp() override {
    if (studio_test::Tested().windows) GTEST_SKIP() << "Windows has no SIGHUP";
    fs::create_directories(dir_ / "lib/static/assets");
    config_ = dir_ / "host.toml";
  }

  // Sends SIGHUP and waits (5 s at most) until stderr holds `text`, the
  // reload's last line; with `times`, its `times`-th appearance.
  void Reload(HostProcess& host, const std::string& text, int times = 1) {
    ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Count(host.Stderr(), text) < times) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << text << " in:\n"
                                                            << host.Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

  TempDir dir_;
  fs::path config_;
};

// An operator's habitual reload, on a host that has no config file and no
// log file, leaves it serving.
TEST_F(ReloadTest, SighupNeverStopsTheHost) {
  auto host = HostProcess::Start(dir_ / "lib");
  Reload(*host, "reload: settings read anew; nothing changed that applies now");
  Reload(*host, "reload: settings read anew; nothing changed that applies now", 2);
  EXPECT_EQ(Http(host->port(), "GET", "/healthz").status, 200);
  EXPECT_EQ(host->Stop(SIGTERM), 0);
}

TEST_F(ReloadTest, LiveSettingsChangeAndTheOthersWaitForAStart) {
  WriteFile(config_, "root = \"lib\"\nmax-connections = 500\nmax-body-mb = 1\n");
  auto host = HostProcess::Start(dir_.path(), {"--config", config_.string()});
  ASSERT_EQ(Http(host->port(), "GET", "/healthz", {{"X-Request-Id", "text-line"}}).status, 200);
  const std::string body(1536 * 1024, ' ');
  const studio_test::Headers json = {{"Content-Type", "application/json"}};
  EXPECT_EQ(Http(host->port(), "POST", "/api/studio/add", json, body).status, 413);

  WriteFile(config_,
            "root = \"lib\"\nmax-connections = 501\nmax-body-mb = 2\nlog-format = \"json\"\n");
  Reload(*host, "now --max-body-mb 2, --log-format json");
  // The body limit of the connections accepted since.
  EXPECT_NE(Http(host->port(), "POST", "/api/studio/add", json, body).status, 413);
  ASSERT_EQ(Http(host->port(), "GET", "/healthz", {{"X-Request-Id", "json-line"}}).status, 200);
  const studio_test::Headers from_a = {{"Origin", "http://a.example"}};
  EXPECT_EQ(Http(host->port(), "GET", "/healthz", from_a).header("access-control-allow-origin"),
            "");
  WriteFile(
      config_,
      "root = \"lib\"\nmax-connections = 501\nmax-body-mb = 2\nquiet = true\n"
      "allow-origin = [\"http://a.example\"]\n");
  Reload(*host, "now --log-format combined, --quiet true, --allow-origin http://a.example");
  EXPECT_EQ(Http(host->port(), "GET", "/healthz", from_a).header("access-control-allow-origin"),
            "http://a.example");
  ASSERT_EQ(Http(host->port(), "GET", "/healthz", {{"X-Request-Id", "quiet-line"}}).status, 200);
  EXPECT_EQ(host->Stop(SIGTERM), 0);

  const std::string err = host->Stderr();
  EXPECT_NE(err.find("\"text-line\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"request_id\":\"json-line\""), std::string::npos) << err;
  EXPECT_EQ(err.find("quiet-line"), std::string::npos) << err;
  // The connection limit is set at start; each reload says it waits for one.
  EXPECT_EQ(Count(err,
                  "reload: --max-connections changed from 500 to 501; it takes effect at the "
                  "next start"),
            2)
      << err;
}

TEST_F(ReloadTest, SettingsThatFailLeaveTheRunningOnes) {
  const fs::path log = dir_ / "access.log";
  WriteFile(config_, "root = \"lib\"\naccess-log = \"access.log\"\n");
  auto host = HostProcess::Start(dir_.path(), {"--config", config_.string()});

  WriteFile(config_, "root = \"lib\"\naccess-log = \"access.log\"\nlog-format = \"xml\"\n");
  Reload(*host, "reload: " + HostPath(config_) + ":3: log-format = \"xml\": not combined or json");
  WriteFile(config_,
            "root = \"lib\"\naccess-log = \"missing/access.log\"\nlog-format = \"json\"\n");
  Reload(*host, "reload: the access log cannot take the new settings: cannot open access log " +
                    HostPath(dir_ / "missing/access.log") +
                    ": No such file or directory; every running setting stays");
  fs::remove(config_);
  Reload(*host, "reload: " + HostPath(config_) + ": cannot read the config file");

  // Still the first file, in the first format, and the host's lines text.
  ASSERT_EQ(Http(host->port(), "GET", "/healthz", {{"X-Request-Id", "after"}}).status, 200);
  EXPECT_EQ(host->Stop(SIGTERM), 0);
  EXPECT_NE(studio_test::ReadFile(log).find("\"GET /healthz HTTP/1.1\" 200"), std::string::npos);
  EXPECT_EQ(host->Stderr().find("{\"level\""), std::string::npos) << host->Stderr();
}

}  // namespace
