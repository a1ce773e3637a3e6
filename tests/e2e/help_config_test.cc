// GET /api/help/list and GET /api/config through studio-host over HTTP.

#include <gtest/gtest.h>

#include <string>

#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace {

using studio_test::IsHttpError;
using studio_test::IsOk;
using testing::HasSubstr;

namespace fs = std::filesystem;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::TempDir;
using studio_test::WriteFile;

// Runs a host over a temporary library and changes the files beneath it between requests, so the
// answers have to follow the disk without a restart. The fixture writes the manual folder and a
// deliberately loose config.json before it starts the host, and each test then edits, removes or
// replaces them. The last test leaves the fixture aside and serves a copy of the sample library
// instead.
class HelpConfigHostTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    // notes.txt is the odd one out: it must not appear in the list, which takes in the .md names
    // alone.
    for (const char* name :
         {"user's_guide.md", "guide.md", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.md", "notes.txt"}) {
      WriteFile(lib_ / "manual" / name, "# x\n");
    }
    // NaN and -Infinity are not JSON, "zoom" comes twice and the seed is too long for a 64-bit
    // integer or an exact double. The strict answer has null for the non-finite numbers, one
    // "zoom" at the place of the first, and every digit of the seed.
    WriteFile(lib_ / "config.json",
              R"({"zoom":NaN,"seed":123456789012345678901234567890,"zoom":-Infinity,"a":[]})");
    Start();
  }
};

TEST_F(HelpConfigHostTest, ListsHelpFiles) {
  auto response = Http(host_->port(), "GET", "/api/help/list");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json");
  // Titles drop the extension, turn underscores into spaces and capitalise after any non-letter,
  // hence "User'S". In the Greek name the closing sigma must take its final form, so lowering
  // letters one at a time without context would fail.
  EXPECT_EQ(response.body,
            R"([{"id":"guide.md","title":"Guide"},{"id":"user's_guide.md","title":"User'S Guide"},)"
            "{\"id\":\"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.md\",\"title\":"
            "\"\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82\"}]");

  // A missing folder is an empty list, not an error.
  fs::remove_all(lib_ / "manual");
  EXPECT_EQ(Http(host_->port(), "GET", "/api/help/list").body, "[]");
}

TEST_F(HelpConfigHostTest, AnswersTheConfigurationAsStrictJsonAndFollowsChanges) {
  auto response = Http(host_->port(), "GET", "/api/config");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.body, R"({"zoom":null,"seed":123456789012345678901234567890,"a":[]})");

  // A bare string is a valid configuration too; the object form is not required.
  WriteFile(lib_ / "config.json", "\"dark\"");
  EXPECT_EQ(Http(host_->port(), "GET", "/api/config").body, "\"dark\"");
  fs::remove(lib_ / "config.json");
  EXPECT_EQ(Http(host_->port(), "GET", "/api/config").body, "{}");
}

// The handlers answer their failures themselves, with the failure's text.
TEST_F(HelpConfigHostTest, FailuresAre500WithTheirOwnMessage) {
  // Each path is given the wrong kind of entry: a directory for config.json, a file for manual.
  // Simply removing them would not do, as absence is answered with 200 and {} or []. The old entry
  // has to go first, or the new one could not take its name.
  fs::remove(lib_ / "config.json");
  fs::create_directories(lib_ / "config.json");
  fs::remove_all(lib_ / "manual");
  WriteFile(lib_ / "manual", "");
  for (const char* path : {"/api/config", "/api/help/list"}) {
    auto response = Http(host_->port(), "GET", path);
    EXPECT_THAT(
        response,
        IsHttpError(500, testing::AllOf(HasSubstr(path == std::string("/api/config") ? "config.json"
                                                                                     : "manual"),
                                        testing::Ne("Internal Server Error"))))
        << path;
  }
  EXPECT_EQ(host_->Stdout(), "");
}

TEST_F(HelpConfigHostTest, OnlyGetAndHead) {
  for (const char* path : {"/api/config", "/api/help/list"}) {
    EXPECT_EQ(Http(host_->port(), "POST", path).status, 405) << path;
    auto head = Http(host_->port(), "HEAD", path);
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.body, "") << path;
  }
}

TEST(HelpConfigSampleTest, ServesTheBundledManualAndConfiguration) {
  TempDir dir;
  fs::copy(fs::path(STUDIO_SOURCE_DIR) / "examples/library", dir.path(),
           fs::copy_options::recursive);
  auto host = HostProcess::Start(dir.path());
  // guide.md leads although getting_started.md sorts before it by name.
  EXPECT_EQ(
      Http(host->port(), "GET", "/api/help/list").body,
      R"([{"id":"guide.md","title":"Guide"},{"id":"getting_started.md","title":"Getting Started"},)"
      R"({"id":"keyboard_shortcuts.md","title":"Keyboard Shortcuts"}])");
  // The expected body is derived from the sample file itself, so its layout and values can change
  // without touching this test.
  auto config = studio::json::Parse(studio_test::ReadFile(dir / "config.json"));
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(Http(host->port(), "GET", "/api/config").body, studio::json::WriteCompact(*config));
}

}  // namespace
