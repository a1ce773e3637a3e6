// POST /api/studio/add when registrations wait for the catalogue together:
// they are written with one write, each decided in the order it came as if
// it came alone; and the catalogue is written as its tree would write it,
// however it was stored.

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/library_layout.h"
#include "routes/storage/platform.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using studio::json::Value;
using studio::json::WriteCompact;
using studio::json::WriteStored;
using studio_test::Call;
using studio_test::IsErrorEnvelope;
using studio_test::Json;
using studio_test::ReadFile;
using studio_test::ScopedCwd;
using studio_test::TempDir;

class RegistrationBatchTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "static"); }

  static studio::Response Register(const std::string& body, const studio::Application& app) {
    studio::Request request;
    request.set_json(Json(body));
    return Call("add_asset_definition", request, app);
  }

  // Registers each body from a thread of its own, the next one once the
  // one before waits in `app`'s queue (or was answered without joining
  // it), while the catalogue's lock is held, and `then` longer; then lets
  // the lock go and returns the answers.
  std::vector<studio::Response> RegisterTogether(const std::vector<std::string>& bodies,
                                                 const studio::Application& app,
                                                 std::chrono::milliseconds then = 0ms) {
    std::vector<std::future<studio::Response>> answers;
    {
      auto held = studio::storage::DirectoryLock::Acquire(dir_ / "static", 1s);
      EXPECT_TRUE(held.ok()) << held.message();
      std::size_t queued = 0;
      for (const std::string& body : bodies) {
        answers.push_back(
            std::async(std::launch::async, [&app, body] { return Register(body, app); }));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (app.registrations.size() == queued &&
               answers.back().wait_for(1ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
        }
        queued = app.registrations.size();
      }
      std::this_thread::sleep_for(then);
    }
    std::vector<studio::Response> responses;
    for (auto& answer : answers) responses.push_back(answer.get());
    return responses;
  }

  void WriteCatalogue(const std::string& text) { studio_test::WriteFile(catalogue_, text); }
  // The catalogue as the tree writes `text` with `records` appended.
  static std::string Stored(const std::string& text, const std::vector<std::string>& records) {
    Value document = Json(text);
    for (const std::string& record : records)
      document.as_object().find("assets")->as_array().push_back(Json(record));
    return WriteStored(document, studio::storage::kCatalogueIndent,
                       studio::storage::kDocumentLineEnd);
  }

  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  const fs::path catalogue_ = dir_ / "static/assets.json";
};

TEST_F(RegistrationBatchTest, WaitingRecordsAreDecidedInOrderAndWrittenOnce) {
  const std::string catalogue = R"({"assets":[{"id":"kept"},{"id":1}],"categories":[]})";
  WriteCatalogue(catalogue);
#if defined(__linux__)
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (dir_ / "static").c_str(), IN_MOVED_TO), 0);
#endif
  const studio::Application app{"", 60'000};
  const std::vector<studio::Response> answers = RegisterTogether(
      {R"({"id":"a","n":1})", R"({"id":"b"})", R"({"id":"a","n":2})", R"({"id":"kept"})",
       R"({"id":7})", R"({"id":7.0})", R"({"id":true})", R"({"label":"no id"})", R"({"id":"c"})"},
      app);
  const int statuses[] = {200, 200, 400, 400, 200, 400, 400, 400, 200};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].status, statuses[i]);
    if (statuses[i] == 200) {
      EXPECT_EQ(WriteCompact(answers[i].body), R"({"success":true})");
    }
  }
  EXPECT_THAT(answers[2], IsErrorEnvelope(400, "Asset ID already exists"));
  EXPECT_THAT(answers[7], IsErrorEnvelope(400, "Invalid asset definition"));
  EXPECT_EQ(ReadFile(catalogue_), Stored(catalogue, {R"({"id":"a","n":1})", R"({"id":"b"})",
                                                     R"({"id":7})", R"({"id":"c"})"}));
#if defined(__linux__)
  // One new catalogue was renamed into place.
  int renames = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string(event->name) == "assets.json") ++renames;
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(renames, 1);
#endif
}

// Those still in line when their lock timeout has passed give up as the
// first does, and nothing is written.
TEST_F(RegistrationBatchTest, QueuedRecordsGiveUpAtTheLockTimeout) {
  WriteCatalogue(R"({"assets":[]})");
  const studio::Application app{"", 300};
  for (const studio::Response& answer :
       RegisterTogether({R"({"id":"a"})", R"({"id":"b"})", R"({"id":"c"})"}, app, 1s)) {
    EXPECT_THAT(answer, IsErrorEnvelope(500,
                                        "static: its lock stayed taken by another writer "
                                        "for 300 ms; gave up"));
  }
  EXPECT_EQ(ReadFile(catalogue_), R"({"assets":[]})");
}

// However the catalogue is written (and whether its events or only its
// tree can tell what it holds), a registration writes what the tree of
// the stored document with the record appended is in the stored form, or
// refuses as that tree would.
TEST_F(RegistrationBatchTest, CatalogueIsRewrittenAsItsTreeWouldBe) {
  struct Case {
    std::string catalogue;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {R"({"meta":{"v":[1,2.50,1E2,-0.0,NaN,123456789012345678901234567890]},"assets":[{"id":"x",)"
       R"("tags":["\u00e9\n\"",{"k":{}}],"n":null}],"categories":[{"id":"c"}],"z":[]})",
       R"({"id":"y","label":"\u00e9"})", 200},
      {"{\r\n\t\"categories\" :[ ], \"assets\":[ ]}", R"({"id":"first"})", 200},
      {R"({"assets":[{"id":"\u0061"}]})", R"({"id":"a"})", 400},
      {R"({"assets":[{"id":"a","id":"b"}]})", R"({"id":"a"})", 200},
      {R"({"assets":[{"id":"a","id":"b"}]})", R"({"id":"b"})", 400},
      {R"({"_":0,"assets":[{"id":"a"}],"_":1})", R"({"id":"b"})", 200},
      {R"({"assets":[{"id":{"k":[1]}}]})", R"({"id":{"k":[1.0]}})", 400},
      {R"({"assets":[{"id":[1]}]})", R"({"id":"[1]"})", 200},
      {R"({"assets":[{"id":null},{"v":{"id":"x"}}]})", R"({"id":"x"})", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalogue + " + " + c.body);
    WriteCatalogue(c.catalogue);
    const studio::Response answer = Register(c.body, studio::Application{});
    EXPECT_EQ(answer.status, c.status) << WriteCompact(answer.body);
    EXPECT_EQ(ReadFile(catalogue_), c.status == 200 ? Stored(c.catalogue, {c.body}) : c.catalogue);
  }
}

}  // namespace
