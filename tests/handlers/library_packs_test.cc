// Packs exported as zip files and imported from them, through the real
// module, with the application static folder in a temporary directory.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zips.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::FormRequest;
using studio_test::IsErrorEnvelope;
using studio_test::Json;
using studio_test::ListTree;
using studio_test::MakeZip;
using studio_test::ReadZip;
using studio_test::TempDir;
using studio_test::ZipEntry;
using testing::HasSubstr;

// Checks pack export and import as a pair: export_pack zips a pack from disk, import_pack turns a
// zip into a pack, and the zip bytes travel between the two in body_text. The fixture writes a
// pack called shapes into a temporary directory, and Packs() reads the packs folder back, so that
// results are judged by the files on disk as well as by the answers. The tests go from what an
// export holds and how it is named, through a round trip and the defaults an import fills in, to
// the inputs it refuses without writing.
constexpr char kManifest[] = R"({
    "id": "shapes",
    "name": "Shapes",
    "vendor": "Acme",
    "version": "2.1",
    "assets": [
        {"id": "a", "label": "A", "category": "Flow", "views": {"icon": "a.svg", "front": "a.svg"}},
        {"id": "b", "label": "B", "category": "Other", "views": {"icon": "b.png", "front": "b.png"}}
    ]
})";

// The order of the members matters: pack_ and app_ are both initialised from dir_, so dir_ has to
// stay declared before them. SetUp() fills the same static folder that app_ is given, which is how
// the handlers come to see these files.
class LibraryPacksTest : public testing::Test {
 protected:
  void SetUp() override {
    studio_test::WriteFile(pack_ / "package.json", kManifest);
    studio_test::WriteFile(pack_ / "a.svg", "<svg/>");
    // The length is passed because the bytes hold a zero: a plain C string would stop after the G
    // and lose the last two of the six.
    studio_test::WriteFile(pack_ / "b.png", std::string("\x89PNG\0\1", 6));
    // A file that no view names, so that the tests can tell a copy of the whole folder from one
    // that follows the manifest.
    studio_test::WriteFile(pack_ / "old.png", "not named by the manifest");
  }
  // The zip of an export comes as a file of its own, which the host
  // removes once it has opened it: here it is read into body_text.
  studio::Response Export(const std::string& folder) {
    studio::Request request;
    request.set_path_param("folder", folder);
    studio::Response response = Call("export_pack", request, app_);
    // An answer that names no file, as an error does, skips this block and reaches the caller as
    // it came.
    if (!response.body_file.empty()) {
      const fs::path file = studio_test::Utf8Path(response.body_file);
#ifndef _WIN32
      // The pack's images may be for readers only: no one else reads the zip.
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
      // Read before the removal: after this block body_file names a file that is gone, and
      // body_text is what the tests unzip or import again.
      response.body_text = studio_test::ReadFile(file);
      fs::remove(file);
    }
    return response;
  }
  // A null pack_id leaves the packId field out of the form altogether. The upload is called
  // shapes.zip in each case, so a pack that lands in another folder without packId, as kit does
  // below, got its name from the manifest.
  studio::Response Import(const std::string& zip, const std::string* pack_id = nullptr) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (pack_id != nullptr) fields.emplace_back("packId", *pack_id);
    return Call("import_pack", FormRequest(fields, {{"file", zip, "shapes.zip"}}), app_);
  }
  // Compares names exactly, case included, and returns the first match. The fallback is a text no
  // test expects, so a missing header fails the comparison and can be read in its message.
  static std::string Header(const studio::Response& response, const std::string& name) {
    for (const auto& [field, value] : response.headers) {
      if (field == name) return value;
    }
    return "<none>";
  }
  // Lists the folder afresh on each call, so a result taken before an import does not show it.
  // Keys are paths below the packs folder, such as copy/a.svg, and values are the files' bytes.
  Tree Packs() { return ListTree(dir_ / "static/assets/packs"); }

  TempDir dir_;
  const fs::path pack_ = dir_ / "static/assets/packs/shapes";
  studio::Application app_{(dir_ / "static").string()};
};

// Both views of the first asset name a.svg, yet it is packed once: four views give two images, and
// with the manifest three entries. old.png from the same folder would make a fourth.
TEST_F(LibraryPacksTest, ExportHoldsTheManifestAsStoredAndTheImagesItNames) {
  const studio::Response exported = Export("shapes");
  ASSERT_EQ(exported.status, 200) << exported.body_text;
  EXPECT_EQ(exported.content_type, "application/zip");
  EXPECT_EQ(Header(exported, "Content-Disposition"), "attachment; filename=\"shapes.zip\"");
  const std::vector<ZipEntry> entries = ReadZip(exported.body_text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "package.json");
  // Compared with the text on disk byte for byte, so a manifest that was parsed and written anew
  // with other spacing would fail here.
  EXPECT_EQ(entries[0].bytes, kManifest);
  EXPECT_EQ(entries[1].name, "a.svg");
  EXPECT_EQ(entries[1].bytes, "<svg/>");
  EXPECT_EQ(entries[2].name, "b.png");
  EXPECT_EQ(entries[2].bytes, std::string("\x89PNG\0\1", 6));
  EXPECT_FALSE(entries[2].deflate);  // packed already
}

// The five Cyrillic letters take ten bytes, yet the plain filename has five underscores, one for
// each character. The second form carries the real name as percent-encoded UTF-8: the first letter
// becomes %D0%A4, the space %20 and the percent sign itself %25.
TEST_F(LibraryPacksTest, ExportOfANameBeyondAsciiOffersItAsIs) {
  const std::string name = "\xD0\xA4\xD0\xBE\xD1\x80\xD0\xBC\xD0\xB0 1%";  // Форма 1%
  fs::rename(pack_, dir_ / "static/assets/packs" / studio_test::Utf8Path(name));
  EXPECT_EQ(Header(Export(name), "Content-Disposition"),
            "attachment; filename=\"_____ 1%.zip\"; "
            "filename*=UTF-8''%D0%A4%D0%BE%D1%80%D0%BC%D0%B0%201%25.zip");
}

TEST_F(LibraryPacksTest, ExportOfNoSuchPackIs404) {
  fs::create_directories(dir_ / "static/assets/packs/empty");
  // Three of these names do lead to directories: ".." to the assets folder, "." to the packs
  // folder and empty to the one just made, which has no package.json. That a directory exists is
  // thus not enough to make it a pack.
  for (const char* folder : {"nothing", "..", ".", "empty"}) {
    EXPECT_THAT(Export(folder), IsErrorEnvelope(404, "Not Found")) << folder;
  }
}

TEST_F(LibraryPacksTest, ImportOfAnExportMakesTheSamePack) {
  const std::string zip = Export("shapes").body_text;
  const std::string copy = "copy";
  const studio::Response imported = Import(zip, &copy);
  ASSERT_EQ(imported.status, 200) << WriteCompact(imported.body);
  EXPECT_EQ(WriteCompact(imported.body), R"({"success":true,"id":"copy"})");
  // The expected manifest is the stored one with nothing but its id changed. Both sides go through
  // WriteCompact, so the layout of the imported file does not count, while its members and values
  // do.
  studio::json::Value expected = Json(kManifest);
  expected.as_object().set("id", "copy");
  EXPECT_EQ(WriteCompact(Json(Packs().at("copy/package.json"))), WriteCompact(expected));
  EXPECT_EQ(Packs().at("copy/a.svg"), "<svg/>");
  EXPECT_EQ(Packs().at("copy/b.png"), std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(Packs().count("copy/old.png"), 0u);
  // Without packId the manifest names the folder; a taken name is numbered.
  EXPECT_EQ(WriteCompact(Import(zip).body), R"({"success":true,"id":"shapes_1"})");
  // The import before this one found shapes taken by the fixture's pack and became shapes_1; now
  // that is taken as well, so the number moves on to 2.
  EXPECT_EQ(WriteCompact(Import(zip).body), R"({"success":true,"id":"shapes_2"})");
  // The id inside the manifest has to follow the numbered folder, or the new pack would still
  // carry the id of the first one.
  EXPECT_EQ(WriteCompact(*Json(Packs().at("shapes_2/package.json")).find("id")), "\"shapes_2\"");
}

TEST_F(LibraryPacksTest, ImportFollowsTheRulesOfASave) {
  // The files sit under one top folder, kit/, which has an entry of its own. The import has to
  // find package.json there and still write it to kit/package.json, not one level deeper.
  const std::string zip = MakeZip({
      {"kit/", ""},
      {"kit/package.json",
       R"({"id": "kit", "assets": [
            {"id": "x", "views": {"icon": "x.svg"}},
            {"id": "x", "label": null, "views": {"icon": "y.svg"}},
            {"id": "gone", "views": {"icon": "gone.svg"}},
            {"id": "bare"}
          ]})"},
      {"kit/x.svg", "<svg id='x'/>"},
      {"kit/y.svg", "<svg id='y'/>"},
      {"kit/unnamed.svg", "<svg/>"},
  });
  ASSERT_EQ(Import(zip).status, 200);
  // Four records come in and two stay: gone names an image the zip lacks, and bare has no views.
  // The second x becomes x_1, as ids are kept unique. A missing label is filled from the id, but
  // one given as null stays null; a missing category becomes Other. The pack's missing name is
  // filled from its id, and vendor and version get fixed defaults.
  EXPECT_EQ(WriteCompact(Json(Packs().at("kit/package.json"))),
            R"({"id":"kit","name":"kit","vendor":"Unknown","version":"1.0.0","assets":[)"
            R"({"id":"x","label":"x","category":"Other","views":{"icon":"x.svg"}},)"
            R"({"id":"x_1","label":null,"category":"Other","views":{"icon":"y.svg"}}]})");
  EXPECT_EQ(Packs().count("kit/unnamed.svg"), 0u);
  EXPECT_EQ(Packs().count("kit/gone.svg"), 0u);
}

TEST_F(LibraryPacksTest, ImportRefusesWhatMakesNoPackAndWritesNothing) {
  const Tree before = Packs();
  // Puts the manifest text next to a good a.svg, so that a refusal is due to the manifest and not
  // to a missing image.
  const auto manifest = [](const std::string& text) {
    return MakeZip({{"package.json", text}, {"a.svg", "<svg/>"}});
  };
  struct Case {
    std::string zip;
    const char* error;
  };
  // The status is 400 in each case, so the part of the message is what shows which check refused
  // the zip. The second zip has a package.json too: one entry that climbs out of the folder is
  // enough to refuse the whole import.
  for (const Case& c : std::vector<Case>{
           {"not a zip", "no zip archive"},
           {MakeZip({{"../evil.svg", "x"}, {"package.json", R"({"id": "e"})"}}), "leads out"},
           {MakeZip({{"a.svg", "<svg/>"}}), "holds no package.json"},
           {manifest("{"), "package.json"},
           {manifest("[]"), "is not an object"},
           {manifest(R"({"assets": []})"), "has no \"id\""},
           {manifest(R"({"id": "..", "assets": []})"), "cannot name a pack folder"},
           {manifest(R"({"id": "e", "assets": {}})"), "not an array"},
           {manifest(R"({"id": "e", "assets": [5]})"), "assets[0] that is not an object"},
           {manifest(R"({"id": "e", "assets": [{"views": {}}]})"), "without \"id\""},
           {manifest(R"({"id": "e", "assets": [{"id": "a", "views": {"icon": "../a.svg"}}]})"),
            "names no file of a pack folder"},
       }) {
    EXPECT_THAT(Import(c.zip), IsErrorEnvelope(400, HasSubstr(c.error))) << c.error;
  }
  EXPECT_THAT(Call("import_pack", FormRequest({}), app_), IsErrorEnvelope(400, "No file part"));
  // One comparison after all the refusals: a file that any of them left in the packs folder, even
  // half written, would show as a difference from the snapshot.
  EXPECT_EQ(Packs(), before);
}

}  // namespace
