// Records and packs removed into the trash, the trash listed, and entries
// put back, through the real module in a temporary working directory that
// is also the application's static folder's parent.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using studio::json::Value;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::FormRequest;
using studio_test::IsErrorEnvelope;
using studio_test::Json;
using studio_test::ListTree;
using studio_test::ReadFile;
using studio_test::ScopedCwd;
using studio_test::TempDir;

// Follows records, packs and replaced images into the trash and back out. A removal, or a save
// that replaces a file, makes an entry; its id comes from the answer or from list_trash, names a
// folder below static/.trash, and is what Restore() takes. Library() gives the files without the
// trash, so that a restore can be held to the earlier state and a refusal to no change. The
// catalogue is laid out for the rules on images: a.svg belongs to a alone, shared.svg to both b
// and c, and c also names an image inside pack p.
constexpr char kCatalogue[] = R"({"assets": [
  {"id": "a", "label": "A", "views": {"icon": "a.svg", "front": "a.svg"}},
  {"id": "b", "views": {"icon": "shared.svg"}},
  {"id": "c", "views": {"icon": "shared.svg", "side": "packs/p/p.svg"}}
], "categories": []})";

class LibraryTrashTest : public testing::Test {
 protected:
  void SetUp() override {
    studio_test::WriteFile(dir_ / "static/assets.json", kCatalogue);
    studio_test::WriteFile(dir_ / "static/assets/a.svg", "<svg id='a'/>");
    studio_test::WriteFile(dir_ / "static/assets/shared.svg", "<svg id='shared'/>");
    // The pack's manifest names p.svg from its own folder, while record c in the catalogue reaches
    // the same file as packs/p/p.svg.
    studio_test::WriteFile(dir_ / "static/assets/packs/p/package.json",
                           R"({"id": "p", "assets": [{"id": "p", "views": {"icon": "p.svg"}}]})");
    studio_test::WriteFile(dir_ / "static/assets/packs/p/p.svg", "<svg id='p'/>");
  }
  // Without if_match no header is sent, and the removal does not depend on the record's state.
  studio::Response RemoveRecord(const std::string& id, const std::string* if_match = nullptr) {
    studio::Request request;
    request.set_path_param("id", id);
    if (if_match != nullptr) request.set_header("If-Match", *if_match);
    return Call("remove_asset_record", request, app_);
  }
  studio::Response RemovePack(const std::string& folder) {
    studio::Request request;
    request.set_path_param("folder", folder);
    return Call("remove_pack", request, app_);
  }
  studio::Response Restore(const std::string& entry) {
    studio::Request request;
    request.set_path_param("entry", entry);
    return Call("restore_trash_entry", request, app_);
  }
  // Returns the list by value, so callers that want a reference into it first keep it in a
  // variable; a reference into the temporary would dangle after the statement.
  Value Trash() { return Call("list_trash", {}, app_).body; }
  // The library's files, the trash left out.
  Tree Library() {
    Tree files = ListTree(dir_ / "static");
    // Paths are relative to the static folder, so the trash's files begin with .trash/. Left in,
    // they would make the trees before and after differ whenever an entry was added or used up.
    std::erase_if(files, [](const auto& file) { return file.first.starts_with(".trash/"); });
    return files;
  }
  // Gives the ids in their stored order, so a comparison checks the place of a record as well as
  // its presence.
  std::vector<std::string> CatalogueIds() {
    std::vector<std::string> ids;
    // Kept in a variable because the loop walks an array inside it, which has to outlive the loop.
    const Value catalogue = Json(ReadFile(dir_ / "static/assets.json"));
    for (const Value& record : catalogue.find("assets")->as_array())
      ids.push_back(record.find("id")->as_string());
    return ids;
  }

  // dir_ comes first because cwd_ and app_ are built from it, and for the same reason it is
  // destroyed last. The working directory and app_ lead to the same static folder, so a call made
  // without app_, such as get_assets below, meets the same files.
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  studio::Application app_{(dir_ / "static").string()};
};

TEST_F(LibraryTrashTest, RemovedRecordTakesOnlyTheImagesNoOtherRecordNames) {
  const studio::Response removed = RemoveRecord("a");
  ASSERT_EQ(removed.status, 200) << WriteCompact(removed.body);
  // This id ties the three views of an entry together: the answer to the removal, the item in the
  // list and the folder in the trash.
  const std::string entry = removed.body.find("entry")->as_string();
  EXPECT_EQ(CatalogueIds(), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(fs::exists(dir_ / "static/assets/a.svg"));
  const Value trash = Trash();
  ASSERT_EQ(trash.as_array().size(), 1u);
  const Value& listed = trash.as_array()[0];
  EXPECT_EQ(listed.find("id")->as_string(), entry);
  EXPECT_EQ(WriteCompact(*listed.find("kind")), "\"asset\"");
  EXPECT_EQ(WriteCompact(*listed.find("what")), "\"a\"");
  EXPECT_EQ(WriteCompact(*listed.find("route")), "\"/api/library/assets/a\"");
  // The text <svg id='a'/> has 13 bytes. The image counts once although icon and front both name
  // it, and the record's own data is not added to the size.
  EXPECT_EQ(listed.find("bytes")->as_integer(), 13);
  EXPECT_EQ(ReadFile(dir_ / "static/.trash" / entry / "a.svg"), "<svg id='a'/>");

  // b's image is c's too: it stays. Then c alone names it, and it goes
  // with c; c's pack image is the pack's and stays.
  ASSERT_EQ(RemoveRecord("b").status, 200);
  EXPECT_EQ(ReadFile(dir_ / "static/assets/shared.svg"), "<svg id='shared'/>");
  const studio::Response c = RemoveRecord("c");
  ASSERT_EQ(c.status, 200);
  EXPECT_FALSE(fs::exists(dir_ / "static/assets/shared.svg"));
  EXPECT_EQ(ReadFile(dir_ / "static/.trash" / c.body.find("entry")->as_string() / "shared.svg"),
            "<svg id='shared'/>");
  EXPECT_EQ(ReadFile(dir_ / "static/assets/packs/p/p.svg"), "<svg id='p'/>");
  // The entry of b counts although no image moved with it: a removed record is kept in the trash
  // even when it has no file to take along.
  EXPECT_EQ(Trash().as_array().size(), 3u);
  EXPECT_THAT(RemoveRecord("a"), IsErrorEnvelope(404, "Not Found"));
}

TEST_F(LibraryTrashTest, RemovalIsConditionalOnIfMatch) {
  const std::string stale = "\"0-0\"";
  EXPECT_THAT(RemoveRecord("a", &stale), IsErrorEnvelope(412, "Precondition Failed"));
  // The tag has to be checked before anything moves: a refused removal leaves the catalogue whole
  // and makes no entry.
  EXPECT_EQ(CatalogueIds(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(Trash().as_array().empty());
  studio::Request get;
  get.set_path_param("id", "a");
  const studio::Response record = Call("get_asset_record", get, app_);
  // Takes the tag by place and not by name, so it relies on the ETag being the first header of the
  // answer to a read. at() throws if there are no headers. A tag from a read has to serve for a
  // removal too.
  const std::string tag = record.headers.at(0).second;
  EXPECT_EQ(RemoveRecord("a", &tag).status, 200);
}

TEST_F(LibraryTrashTest, RestoredRecordReturnsToItsPlaceWithItsImage) {
  const Tree before = Library();
  const std::string entry = RemoveRecord("a").body.find("entry")->as_string();
  const studio::Response restored = Restore(entry);
  ASSERT_EQ(restored.status, 200) << WriteCompact(restored.body);
  EXPECT_EQ(WriteCompact(restored.body), R"({"success":true,"kind":"asset","what":"a"})");
  // The record was first and is first again, so a restore does not just add it at the end.
  EXPECT_EQ(CatalogueIds(), (std::vector<std::string>{"a", "b", "c"}));
  // The catalogue takes its stored form; every record and image is as it was.
  EXPECT_EQ(WriteCompact(Json(Library().at("assets.json"))), WriteCompact(Json(kCatalogue)));
  // The catalogue was compared as data above, so it is dropped from both trees. What remains has
  // to match byte for byte, with a.svg back under its old name.
  Tree after = Library();
  after.erase("assets.json");
  Tree expected = before;
  expected.erase("assets.json");
  EXPECT_EQ(after, expected);
  // A restore uses up its entry: it leaves the list, and a second restore with the same id finds
  // nothing.
  EXPECT_TRUE(Trash().as_array().empty());
  EXPECT_THAT(Restore(entry), IsErrorEnvelope(404, "Not Found"));
}

TEST_F(LibraryTrashTest, RestoreThatWouldTakeWhatIsTakenChangesNothing) {
  const std::string entry = RemoveRecord("a").body.find("entry")->as_string();
  // A new record takes the id, and a new image then takes the path, so that one restore meets two
  // clashes. The answer has to name both, the id before the file, and not stop at the first.
  studio::Request add;
  add.set_json(Json(R"({"id": "a", "label": "another a"})"));
  ASSERT_EQ(Call("add_asset_definition", add, app_).status, 200);
  studio_test::WriteFile(dir_ / "static/assets/a.svg", "<svg id='another'/>");
  // Taken after the new record and image are in place, because these are what the refused restore
  // must not touch.
  const Tree before = Library();
  const studio::Response refused = Restore(entry);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(WriteCompact(refused.body),
            R"({"error":"Conflict","clashes":[{"kind":"id","name":"a"},)"
            R"({"kind":"file","name":"assets/a.svg"}]})");
  EXPECT_EQ(Library(), before);
  // The entry stays in the trash, so a refused restore does not lose the removed record.
  EXPECT_EQ(Trash().as_array().size(), 1u);
}

TEST_F(LibraryTrashTest, RemovedPackMovesWholeAndComesBack) {
  const Tree pack = ListTree(dir_ / "static/assets/packs/p");
  const studio::Response removed = RemovePack("p");
  ASSERT_EQ(removed.status, 200) << WriteCompact(removed.body);
  const std::string entry = removed.body.find("entry")->as_string();
  EXPECT_FALSE(fs::exists(dir_ / "static/assets/packs/p"));
  Tree kept = ListTree(dir_ / "static/.trash" / entry);
  // entry.json belongs to the trash and not to the pack. Without it the entry's folder has to
  // equal the pack as listed before the removal, path for path and byte for byte.
  kept.erase("entry.json");
  EXPECT_EQ(kept, pack);
  const Value trash = Trash();
  const Value& listed = trash.as_array().at(0);
  EXPECT_EQ(WriteCompact(*listed.find("kind")), "\"pack\"");
  EXPECT_EQ(WriteCompact(*listed.find("what")), "\"p\"");
  EXPECT_EQ(WriteCompact(*listed.find("route")), "\"/api/library/packs/p\"");
  // p was the one pack of the library, so the listing is now empty.
  EXPECT_EQ(Call("get_assets").body.find("packs")->as_array().size(), 0u);

  ASSERT_EQ(Restore(entry).status, 200);
  EXPECT_EQ(ListTree(dir_ / "static/assets/packs/p"), pack);
  EXPECT_TRUE(Trash().as_array().empty());
  EXPECT_THAT(RemovePack("nothing"), IsErrorEnvelope(404, "Not Found"));
  // From the packs folder ".." is the assets folder, which exists; taken for a pack, it would move
  // the library's images into the trash.
  EXPECT_THAT(RemovePack(".."), IsErrorEnvelope(404, "Not Found"));
}

TEST_F(LibraryTrashTest, PackRestoredOntoANewPackOfItsNameIsAConflict) {
  const std::string entry = RemovePack("p").body.find("entry")->as_string();
  // An empty list of assets is enough to take the name p. The restore is then refused as a whole
  // and does not mix the old files into the new folder.
  ASSERT_EQ(Call("save_pack", FormRequest({{"packId", "p"}, {"assets", "[]"}}), app_).status, 200);
  const Tree before = Library();
  const studio::Response refused = Restore(entry);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(WriteCompact(*refused.body.find("clashes")), R"([{"kind":"pack","name":"p"}])");
  EXPECT_EQ(Library(), before);
  EXPECT_EQ(Trash().as_array().size(), 1u);
}

// A save replaces an image: its restore puts the old one back, and the one
// it replaces goes to the trash in turn.
TEST_F(LibraryTrashTest, ReplacedFileRestoredReplacesWhatReplacedIt) {
  // The image goes into the JSON text without escaping, so it must hold no double quote or
  // backslash; the ones passed here have single quotes.
  const auto save = [&](const std::string& svg) {
    return Call(
        "save_pack",
        FormRequest({{"packId", "p"},
                     {"assets", R"([{"id": "p", "choice": "svg", "svgData": ")" + svg + R"("}])"}}),
        app_);
  };
  ASSERT_EQ(save("<svg id='p2'/>").status, 200);
  const Value trash = Trash();
  ASSERT_GE(trash.as_array().size(), 1u);
  // The list has the newest entry first, so the one just made by the save is at index 0.
  const std::string replaced = trash.as_array()[0].find("id")->as_string();
  EXPECT_EQ(WriteCompact(*trash.as_array()[0].find("kind")), "\"replaced\"");
  ASSERT_EQ(Restore(replaced).status, 200);
  EXPECT_EQ(ReadFile(dir_ / "static/assets/packs/p/p.svg"), "<svg id='p'/>");
  const Value after = Trash();
  // Still one entry: the restore used up the one that held the first image and made another for
  // the p2 image it pushed out. That is why the two ids have to differ.
  ASSERT_EQ(after.as_array().size(), 1u);
  const std::string again = after.as_array()[0].find("id")->as_string();
  EXPECT_NE(again, replaced);
  // The route tells which request made the entry, here the restore of the first one, so the trail
  // of replacements can be followed back.
  EXPECT_EQ(WriteCompact(*after.as_array()[0].find("route")),
            "\"/api/library/trash/" + replaced + "/restore\"");
  EXPECT_EQ(ReadFile(dir_ / "static/.trash" / again / "p.svg"), "<svg id='p2'/>");
}

TEST_F(LibraryTrashTest, TrashListsNewestFirstAndUnknownEntriesAre404) {
  RemoveRecord("a");
  RemovePack("p");
  const Value trash = Trash();
  // The answers to the two removals are not looked at, so this count is what shows that both
  // worked. The pack went second and therefore comes first.
  ASSERT_EQ(trash.as_array().size(), 2u);
  EXPECT_EQ(WriteCompact(*trash.as_array()[0].find("kind")), "\"pack\"");
  EXPECT_EQ(WriteCompact(*trash.as_array()[1].find("kind")), "\"asset\"");
  // From the trash folder ".." is the static folder itself, which exists and still must not pass
  // for an entry.
  for (const char* entry : {"nothing", "..", "20250101T000000.000000Z-00000000-0"}) {
    EXPECT_THAT(Restore(entry), IsErrorEnvelope(404, "Not Found")) << entry;
  }
}

}  // namespace
