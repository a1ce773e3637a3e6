// GET /api/studio/load-pack/<pack_id> through the real module.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "routes/answer_cache.h"
#include "studio/json/writer.h"
#include "tests/support/links.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::FormRequest;
using studio_test::Json;
using studio_test::ListTree;
using studio_test::TempDir;

// Loads packs through the module's "load_pack" handler and checks the answers for saved,
// hand-edited, changed, missing and unreadable manifests. The fixture gives each test its own
// temporary directory and an application whose static folder is "static" inside it. A test puts a
// manifest in place, by a real save or by writing the file itself, then calls Load and compares
// status and body. Some tests call the handler directly, to leave out the path parameter or to use
// another application. One test has to wait before its first load, because it is about answers
// that are kept between loads.
class LoadPackTest : public testing::Test {
 protected:
  studio::Response Load(const std::string& pack_id) {
    studio::Request request;
    request.set_path_param("pack_id", pack_id);
    return Call("load_pack", request, app_);
  }
  void Manifest(const std::string& folder, const std::string& text) {
    studio_test::WriteFile(dir_ / "static/assets/packs" / folder / "package.json", text);
  }

  TempDir dir_;
  studio::Application app_{(dir_ / "static").string()};
};

TEST_F(LoadPackTest, AnswersASavedManifestWithBareFileNames) {
  // The second element repeats the id "a" and has no category. It comes back as "a_1" with label
  // "a", category "Other" and its own image "a_1.png", although only file_a was uploaded.
  const studio::Request save =
      FormRequest({{"packId", "p1"},
                   {"packName", "Shapes"},
                   {"assets", R"([{"id":"a","category":"Lines"},{"id":"a"}])"}},
                  {{"file_a", "A"}});
  ASSERT_EQ(Call("save_pack", save, app_).status, 200);
  // Taken after the save and compared after the load, so a load that adds, removes or rewrites a
  // file in the listing fails.
  const auto before = ListTree(dir_.path());
  studio::Response response = Load("p1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(
      WriteCompact(response.body),
      R"({"success":true,"data":{"id":"p1","name":"Shapes","vendor":"Unknown","version":"1.0.0","assets":[)"
      R"({"id":"a","label":"a","category":"Lines","views":{"icon":"a.png","front":"a.png"}},)"
      R"({"id":"a_1","label":"a","category":"Other","views":{"icon":"a_1.png","front":"a_1.png"}}]}})");
  EXPECT_EQ(ListTree(dir_.path()), before);
}

TEST_F(LoadPackTest, AnswersAHandEditedManifestExactlyAsStored) {
  // The texts hold what a typed model of a manifest would lose: an unknown member, an integer
  // beyond 64 bits, a numeric asset id, an "id" that differs from the folder name, and roots that
  // are no object.
  for (const char* text :
       {R"({"z":[],"assets":[{"views":{"icon":"x"},"id":1}],"n":1.5,"id":"other",)"
        R"("big":123456789012345678901234567890,"u":"\uc548"})",
        "[1,null]", "\"just text\""}) {
    Manifest("hand", text);
    studio::Response response = Load("hand");
    EXPECT_EQ(response.status, 200);
    // Both sides pass through the compact writer, so spacing and escape style do not matter, but
    // values and member order do.
    EXPECT_EQ(WriteCompact(response.body),
              R"({"success":true,"data":)" + WriteCompact(Json(text)) + "}");
  }
}

// An answer given again for a manifest unchanged is never given for one
// that changed: rewritten in place with its size and modification time
// kept, or replaced by a save that a crash cut short after its commit,
// which the load finishes.
TEST_F(LoadPackTest, AKeptAnswerIsNeverGivenForAChangedManifest) {
  Manifest("in-place", R"({"v": "old"})");
  Manifest("journal", R"({"v": "old"})");
  // Waits 100 ms beyond the cache's own settling span, so both manifests are older than that when
  // first loaded.
  std::this_thread::sleep_for(studio_service::AnswerCache::kSettled + 100ms);
  for (const char* pack : {"in-place", "journal"}) {
    // The second load repeats the first with nothing changed between them, which is the case a
    // kept answer may serve.
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(Load(pack).body_text, R"({"success":true,"data":{"v":"old"}})");
  }

  const fs::path in_place = dir_ / "static/assets/packs/in-place/package.json";
  // Read before the rewrite, so that the old time can be put back afterwards.
  const fs::file_time_type modified = fs::last_write_time(in_place);
  {
    // Opening with in and out together neither truncates nor replaces the file. The new text has
    // 12 bytes like the old one, so the size stays equal too. The inner block closes the stream
    // before the time is restored; a later flush would set a new time again.
    std::ofstream out(in_place, std::ios::binary | std::ios::in | std::ios::out);
    out << R"({"v": "new"})";
  }
  fs::last_write_time(in_place, modified);
  EXPECT_EQ(Load("in-place").body_text, R"({"success":true,"data":{"v":"new"}})");

  const fs::path pack = dir_ / "static/assets/packs/journal";
  const std::string temp = ".package.json.tmp-0123456789abcdef";
  // The finished manifest lies under its temporary name, as it would just before the rename.
  studio_test::WriteFile(pack / temp, R"({"v": "new"})");
  // The journal lists the temporary file, the rename still to be done and the closing "commit".
  // The load has to carry out that rename before it answers, and then remove the journal.
  studio_test::WriteFile(pack / ".studio.journal", "studio-journal 1\ntemp [\"" + temp +
                                                       "\"]\nrename [\"" + temp +
                                                       "\",\"package.json\"]\ncommit\n");
  EXPECT_EQ(Load("journal").body_text, R"({"success":true,"data":{"v":"new"}})");
  EXPECT_FALSE(fs::exists(pack / ".studio.journal"));
}

TEST_F(LoadPackTest, NotFound) {
  Manifest("p", "{}");
  // What lies two folders up is never reached.
  studio_test::WriteFile(dir_ / "static/assets/package.json", "{}");
  fs::create_directories(dir_ / "static/assets/packs/no-manifest");
  studio_test::WriteFile(dir_ / "static/assets/packs/plain", "{}");
  // Read as plain paths, several of these would find a manifest: "p/" and "a/../p" reduce to pack
  // "p", and ".." leads to the package.json two folders up. The explicit length 2 keeps the NUL,
  // at which a C string would end and name "p".
  std::vector<std::string> ids = {
      "",
      ".",
      "..",
      "p/",
      "a/../p",
      "..\\p",
      std::string("p\0", 2),
      "missing",
      "no-manifest",
      std::string(256, 'x')};  // a name the file system cannot hold is no pack
#ifndef _WIN32
  ids.push_back("P");  // names are case-sensitive here
#endif
  for (const std::string& pack_id : ids) {
    studio::Response response = Load(pack_id);
    EXPECT_EQ(response.status, 404) << pack_id;
    EXPECT_EQ(WriteCompact(response.body), R"({"success":false,"message":"Package not found"})")
        << pack_id;
  }
  // A request with no pack_id at all is answered like an empty one.
  EXPECT_EQ(Call("load_pack", studio::Request{}, app_).status, 404);
}

TEST_F(LoadPackTest, UnreadableManifestsFailWithTheErrorText) {
  struct Case {
    std::string text;  // the manifest, or a folder in its place when empty
    std::string message_part;
  };
  const Case cases[] = {
      {"", "Is a directory"},
      {" ", "package.json"},
      {"{\"id\": ", "package.json"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{\"id\":\"\xFF\"}", "package.json"},
      {"{} {}", "package.json"},
  };
  for (const Case& c : cases) {
    // The cases share pack "p", and package.json is a folder in the first and a file in the
    // others, so each case starts from an empty static folder.
    fs::remove_all(dir_ / "static");
    if (c.text.empty()) {
      fs::create_directories(dir_ / "static/assets/packs/p/package.json");
    } else {
      Manifest("p", c.text);
    }
    studio::Response response = Load("p");
    EXPECT_EQ(response.status, 500) << c.text;
    ASSERT_TRUE(response.body.is_object());
    EXPECT_EQ(WriteCompact(*response.body.find("success")), "false");
    // Only a part of the message is compared; for the parse failures it is the file name, so the
    // text must say which file is at fault.
    EXPECT_NE(response.body.find("message")->as_string().find(c.message_part), std::string::npos)
        << response.body.find("message")->as_string();
  }
  // With the working directory as the static folder, the manifest is named
  // below it without "./", whether read at once or, through a link, where
  // the link leads.
  Manifest("p", "{\"id\": ");
  fs::create_directories(dir_ / "static/assets/packs/linked");
  std::vector<std::string> packs = {"p"};
  // Where the link cannot be made, the test goes on with pack "p" alone.
  if (studio_test::MakeLink(dir_ / "static/assets/packs/p/package.json",
                            dir_ / "static/assets/packs/linked/package.json")) {
    packs.push_back("linked");
  }
  // Relative paths now start in the static folder, which the application below names as ".". The
  // change lasts until the end of the test.
  studio_test::ScopedCwd in_static(dir_ / "static");
  for (const std::string& pack : packs) {
    studio::Request request;
    request.set_path_param("pack_id", pack);
    const std::string message =
        Call("load_pack", request, studio::Application{"."}).body.find("message")->as_string();
    // The same path is expected for both packs: for "linked" the message names the link's target
    // in "p", not the link.
    EXPECT_TRUE(message.starts_with(studio_test::NativePath("assets/packs/p/package.json") +
                                    ": JSON parse error"))
        << message;
  }
  studio::Request request;
  request.set_path_param("pack_id", "p");
  // A default application has no static folder, and the load reports that instead of looking in
  // the working directory.
  EXPECT_EQ(WriteCompact(Call("load_pack", request, studio::Application{}).body),
            R"({"success":false,"message":"the application has no static folder"})");
}

}  // namespace
