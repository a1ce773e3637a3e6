// Links planted in the library: handlers never read or write through one
// that leads outside, and links that stay inside keep working.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "studio/json/writer.h"
#include "tests/support/links.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::FormRequest;
using studio_test::IsLink;
using studio_test::Json;
using studio_test::ListTree;
using studio_test::MakeLink;
using studio_test::ReadFile;
using studio_test::RemoveEntry;
using studio_test::ScopedCwd;
using studio_test::TempDir;
using studio_test::WriteFile;

// Each file in the sentinel folder contains this text, so one substring search of a reply shows a
// leak. It holds only letters and hyphens, so JSON writes it unescaped and it can also serve as a
// file name.
constexpr char kSecret[] = "SENTINEL-outside-the-library";

// A library in root/library (the working directory) and, beside it, a
// sentinel folder that holds every kind of document the handlers read.
class TraversalTest : public testing::Test {
 public:
  void SetUp() override {
    // Valid JSON with an assets array and an id, so a handler that did follow a link could parse
    // it and would give the secret back instead of merely failing to read it.
    const std::string secret_doc =
        std::string(R"({"assets":[{"id":")") + kSecret + R"("}],"id":"x"})";
    WriteFile(outside_ / "catalogue.json", secret_doc);
    WriteFile(outside_ / "pack/package.json", secret_doc);
    WriteFile(outside_ / "pack/a.png", kSecret);
    // The secret is the file name as well as the content, because a handler that only lists the
    // folder would show names and not text.
    WriteFile(outside_ / "manual" / (std::string(kSecret) + ".md"), kSecret);
    WriteFile(outside_ / "config.json", secret_doc);
    fs::create_directories(library_ / "static/assets/packs");
    // Taken last, once all sentinels exist; any later difference from this snapshot means a
    // handler wrote outside.
    before_ = ListTree(outside_);
  }

  // Plants a link at `at` (relative to the library) to `target`; false
  // where the platform gives no right to make links.
  bool Link(const std::string& at, const fs::path& target) {
    // Clears the name first, since SetUp has already made real folders at some of the places where
    // a link must go, such as static/assets/packs.
    RemoveEntry(library_ / at);
    fs::create_directories((library_ / at).parent_path());
    return MakeLink(target, library_ / at);
  }

  // Each handler call of this fixture passes through here, so the leak check covers them all,
  // whatever status the caller expects. The working directory is the library only while the call
  // runs.
  studio::Response Run(const std::string& handler, const studio::Request& request = {}) {
    ScopedCwd cwd(library_);
    studio::Response response = Call(handler, request, app_);
    EXPECT_EQ(WriteCompact(response.body).find(kSecret), std::string::npos) << handler;
    return response;
  }
  studio::Response Load(const std::string& pack_id) {
    studio::Request request;
    request.set_path_param("pack_id", pack_id);
    return Run("load_pack", request);
  }
  // Sends one asset with id "a" and its image in the field "file_a", so a successful save has both
  // a manifest and a.png to write.
  studio::Response SaveWithImage(const std::string& pack_id) {
    return Run("save_pack", FormRequest({{"packId", pack_id}, {"assets", R"([{"id":"a"}])"}},
                                        {{"file_a", "new"}}));
  }
  studio::Response Register() {
    studio::Request request;
    request.set_json(Json(R"({"id":"new"})"));
    return Run("add_asset_definition", request);
  }
  studio::Response Upload(const std::string& name) {
    return Run("upload_asset", FormRequest({}, {{"file", "new", name}}));
  }

  TempDir root_;
  // Members are initialised in the order declared: root_ has to come before the paths built from
  // it, and library_ before app_.
  const fs::path library_ = root_ / "library";
  const fs::path outside_ = root_ / "outside";
  const studio::Application app_{(library_ / "static").string()};
  std::map<std::string, std::string> before_;
};

// Each case plants one link, runs its check, compares the outside tree with the snapshot and then
// resets the library, so cases do not affect each other.
TEST_F(TraversalTest, LinksLeadingOutsideAreNeitherReadNorWritten) {
  struct Case {
    const char* link;
    const char* target;  // below the sentinel folder
    std::function<void(TraversalTest&)> check;
  };
  const Case cases[] = {
      {"static/assets.json", "catalogue.json",
       [](TraversalTest& t) {
         studio::Response listing = t.Run("get_assets");
         EXPECT_EQ(listing.status, 200);
         // Listing still answers 200 and reports the refused catalogue in its body, whereas
         // registering, which would have to write through the link, fails with 500.
         EXPECT_NE(WriteCompact(listing.body).find("leads outside the library folder"),
                   std::string::npos);
         EXPECT_EQ(t.Register().status, 500);
       }},
      {"static/assets/packs/evil", "pack",
       [](TraversalTest& t) {
         EXPECT_EQ(WriteCompact(t.Run("get_assets").body),
                   R"({"assets":[],"categories":[],"packs":[]})");
         // To readers the linked pack does not exist: it is missing from the listing and loading
         // gives 404. Saving to it is an error instead.
         EXPECT_EQ(t.Load("evil").status, 404);
         EXPECT_EQ(t.SaveWithImage("evil").status, 500);
       }},
      {"static/assets/packs", ".",  // the packs folder itself
       [](TraversalTest& t) {
         EXPECT_EQ(WriteCompact(t.Run("get_assets").body),
                   R"({"assets":[],"categories":[],"packs":[]})");
         // With "." as target, packs/pack would resolve to the sentinel pack, which has a
         // manifest, so 404 shows that the link was not followed. "fresh" does not exist outside,
         // so a save that got through would add a folder to the tree.
         EXPECT_EQ(t.Load("pack").status, 404);
         EXPECT_EQ(t.SaveWithImage("fresh").status, 500);
       }},
      {"static/assets/packs/p/package.json", "pack/package.json",
       [](TraversalTest& t) {
         EXPECT_EQ(WriteCompact(t.Run("get_assets").body),
                   R"({"assets":[],"categories":[],"packs":[]})");
         EXPECT_EQ(t.Load("p").status, 404);
         // Here p is a real folder inside the library and only its manifest is a link, so checking
         // the folder alone would not be enough.
         EXPECT_EQ(t.SaveWithImage("p").status, 500);
       }},
      {"static/assets/packs/p/a.png", "pack/a.png",
       [](TraversalTest& t) {
         EXPECT_EQ(t.SaveWithImage("p").status, 500);
         // Without an upload the link does not pass for an image on disk.
         EXPECT_EQ(t.Run("save_pack", FormRequest({{"packId", "p"}, {"assets", R"([{"id":"a"}])"}}))
                       .status,
                   500);
       }},
      {"static/assets/a.png", "pack/a.png",
       [](TraversalTest& t) { EXPECT_EQ(t.Upload("a.png").status, 500); }},
      {"static/assets", "pack", [](TraversalTest& t) { EXPECT_EQ(t.Upload("b.png").status, 500); }},
      {"manual", "manual",
       [](TraversalTest& t) { EXPECT_EQ(t.Run("list_help_files").status, 500); }},
      {"config.json", "config.json",
       [](TraversalTest& t) { EXPECT_EQ(t.Run("get_config").status, 500); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // GTEST_SKIP returns from the whole test, so the remaining cases are not tried either.
    if (!Link(c.link, outside_ / c.target)) GTEST_SKIP() << "no right to make links here";
    c.check(*this);
    EXPECT_EQ(ListTree(outside_), before_);
    // The removal must take the link and leave its target, because later cases need the sentinels.
    // The folders are made again only after that, so they are real ones and not reached through an
    // old link.
    RemoveEntry(library_ / "static");
    fs::create_directories(library_ / "static/assets/packs");
    RemoveEntry(library_ / "manual");
    RemoveEntry(library_ / "config.json");
  }
}

TEST_F(TraversalTest, LinksInsideTheLibraryKeepWorking) {
  WriteFile(library_ / "static/data/catalogue.json", R"({"assets":[],"categories":[]})");
  fs::create_directories(library_ / "static/assets/packs/real");
  if (!Link("static/assets.json", library_ / "static/data/catalogue.json") ||
      !Link("static/assets/packs/alias", library_ / "static/assets/packs/real")) {
    GTEST_SKIP() << "no right to make links here";
  }
  EXPECT_EQ(Register().status, 200);
  // Replacing the link by a regular file would also answer 200, but would leave the real catalogue
  // without the new record. Hence the checks on both the link and its target.
  EXPECT_TRUE(IsLink(library_ / "static/assets.json"));
  EXPECT_NE(ReadFile(library_ / "static/data/catalogue.json").find("\"new\""), std::string::npos);

  EXPECT_EQ(SaveWithImage("alias").status, 200);
  EXPECT_EQ(ReadFile(library_ / "static/assets/packs/real/a.png"), "new");
  EXPECT_EQ(Load("alias").status, 200);
  // One folder is reachable under two names, so the pack is listed twice. Both entries carry the
  // id "alias", under which the manifest was saved, while the image paths use the folder name each
  // was found by.
  EXPECT_EQ(
      WriteCompact(Run("get_assets").body),
      R"({"assets":[{"id":"new"},)"
      R"({"id":"a","label":"a","category":"Other","views":{"icon":"packs/alias/a.png","front":"packs/alias/a.png"},"pack_id":"alias"},)"
      R"({"id":"a","label":"a","category":"Other","views":{"icon":"packs/real/a.png","front":"packs/real/a.png"},"pack_id":"alias"}],)"
      R"("categories":[],"packs":[{"id":"alias","name":"alias","vendor":"Unknown"},{"id":"alias","name":"alias","vendor":"Unknown"}]})");
}

}  // namespace
