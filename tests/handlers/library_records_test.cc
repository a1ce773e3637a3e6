// GET and PATCH /api/library/assets/<id> through the real module, in a
// temporary working directory.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "routes/storage/platform.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/stored_samples.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::IsErrorEnvelope;
using studio_test::Json;
using studio_test::NativeLineEnds;
using studio_test::ReadFile;
using studio_test::ScopedCwd;
using studio_test::TempDir;
using testing::HasSubstr;

// Reads and edits single records of the library's catalogue, and checks both the answers and the
// catalogue file left on disk. Each test starts from this same text in a temporary working
// directory; GetRecord() and Edit() call the handlers, and TagOf() takes the tag from one answer
// so that it can go into the If-Match of a later edit. After groups of refused edits the file is
// compared with the text it held before. The catalogue has members besides its records, an id that
// is a number and a record with few members, because the tests look at each of these.
constexpr char kCatalogue[] = R"({"meta": 1, "assets": [
  {"id": "a", "label": "A", "category": "Shapes", "views": {"icon": "a.svg", "front": "a.svg"}, "x": [1]},
  {"id": 7, "label": "Seven"},
  {"id": "b", "label": "B"}
], "categories": ["Shapes"]})";

// Members are built in the order declared and destroyed in reverse, so cwd_ can use the path of
// dir_ and is gone before dir_ is. Moving cwd_ above dir_ would break both.
class LibraryRecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "static/assets");
    // An edit that names an image is refused when the file is missing, so the two images that the
    // edits switch between have to exist first.
    studio_test::WriteFile(dir_ / "static/assets/a.svg", "<svg/>");
    studio_test::WriteFile(dir_ / "static/assets/b.svg", "<svg/>");
    studio_test::WriteFile(catalogue_, kCatalogue);
  }

  static studio::Request ForId(const std::string& id) {
    studio::Request request;
    request.set_path_param("id", id);
    return request;
  }
  studio::Response GetRecord(const std::string& id) { return Call("get_asset_record", ForId(id)); }
  // The body is parsed here, so it has to be valid JSON even where the handler is meant to refuse
  // it. A null if_match sends no If-Match, which makes the edit unconditional. With the default
  // app the catalogue is the one in the working directory set by cwd_.
  studio::Response Edit(const std::string& id, const std::string& body,
                        const std::string* if_match = nullptr,
                        const studio::Application& app = {}) {
    studio::Request request = ForId(id);
    request.set_json(Json(body));
    if (if_match != nullptr) request.set_header("If-Match", *if_match);
    return Call("edit_asset_record", request, app);
  }
  // The fallback does not begin with a quote mark, so an answer without the header fails the check
  // for a quoted tag instead of passing for one.
  static std::string TagOf(const studio::Response& response) {
    for (const auto& [name, value] : response.headers) {
      if (name == "ETag") return value;
    }
    return "<no ETag>";
  }

  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  const fs::path catalogue_ = dir_ / "static/assets.json";
};

TEST_F(LibraryRecordsTest, GetAnswersTheStoredRecordWithAStrongTagOfItsContent) {
  const studio::Response a = GetRecord("a");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(
      WriteCompact(a.body),
      R"({"id":"a","label":"A","category":"Shapes","views":{"icon":"a.svg","front":"a.svg"},"x":[1]})");
  const std::string tag = TagOf(a);
  // A strong tag begins with the quote itself, where a weak one would begin with W/.
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // The tag follows the record's content, not the file's layout.
  studio_test::WriteFile(catalogue_, WriteCompact(Json(kCatalogue)));
  // The file was just rewritten in compact form, so its bytes differ while the record is the same.
  // A tag made from the bytes of the file would change here and refuse edits for no reason.
  EXPECT_EQ(TagOf(GetRecord("a")), tag);
  EXPECT_NE(TagOf(GetRecord("b")), tag);
  // A record whose id is no text is named by its JSON text.
  EXPECT_EQ(WriteCompact(GetRecord("7").body), R"({"id":7,"label":"Seven"})");
}

// A catalogue that does not exist counts as one without the record: the answer is 404, as for an
// unknown id, and not the 500 of a damaged file.
TEST_F(LibraryRecordsTest, GetOfNoSuchRecordIs404) {
  EXPECT_THAT(GetRecord("zzz"), IsErrorEnvelope(404, "Not Found"));
  fs::remove(catalogue_);
  EXPECT_THAT(GetRecord("a"), IsErrorEnvelope(404, "Not Found"));
}

// A file cut off in the middle is an error and not an empty catalogue. The edit has to stop as
// well and leave the broken text alone, since a new catalogue written over it would lose the
// records that can still be read in it.
TEST_F(LibraryRecordsTest, DamagedCatalogueIs500) {
  studio_test::WriteFile(catalogue_, "{\"assets\": [");
  EXPECT_THAT(GetRecord("a"), IsErrorEnvelope(500, HasSubstr("assets.json")));
  EXPECT_THAT(Edit("a", R"({"label": "x"})"), IsErrorEnvelope(500, HasSubstr("assets.json")));
  EXPECT_EQ(ReadFile(catalogue_), "{\"assets\": [");
}

// The body gives category before label, but the record keeps its own order. Its views are merged
// by key and not replaced as a whole: icon stays a.svg, front changes in place to b.svg, and side,
// which is new, goes to the end.
TEST_F(LibraryRecordsTest, EditChangesMembersInPlaceAndTouchesNothingElse) {
  const studio::Response edited = Edit(
      "a", R"({"category": "Flow", "label": "Ä", "views": {"front": "b.svg", "side": "a.svg"}})");
  ASSERT_EQ(edited.status, 200) << WriteCompact(edited.body);
  const std::string record =
      R"({"id":"a","label":"Ä","category":"Flow","views":{"icon":"a.svg","front":"b.svg","side":"a.svg"},"x":[1]})";
  EXPECT_EQ(WriteCompact(edited.body), record);
  // Its answer carries the tag that a read gives now.
  EXPECT_EQ(TagOf(edited), TagOf(GetRecord("a")));
  // The expected file is the starting catalogue with assets[0] exchanged, so meta, the other
  // records and the categories have to come through the edit. The text itself is compared, so the
  // stored layout and the line ends count too.
  studio::json::Value expected = Json(kCatalogue);
  expected.as_object().find("assets")->as_array()[0] = Json(record);
  EXPECT_EQ(ReadFile(catalogue_),
            NativeLineEnds(studio::json::WriteStored(expected, 2, studio::json::LineEnd::kLf)));
  // A member the record lacks is added at its end.
  EXPECT_EQ(WriteCompact(Edit("b", R"({"category": "New"})").body),
            R"({"id":"b","label":"B","category":"New"})");
}

TEST_F(LibraryRecordsTest, EditIsConditionalOnIfMatch) {
  const std::string tag = TagOf(GetRecord("a"));
  // stale has the form of a strong tag but is not the record's; weak is the right tag marked W/,
  // which fails because If-Match compares strongly; listed has the right tag in second place, so
  // the search must not stop at the first.
  const std::string stale = "\"0-0\"", weak = "W/" + tag, star = "*", listed = stale + ", " + tag;
  EXPECT_THAT(Edit("a", R"({"label": "1"})", &stale), IsErrorEnvelope(412, "Precondition Failed"));
  EXPECT_THAT(Edit("a", R"({"label": "1"})", &weak), IsErrorEnvelope(412, "Precondition Failed"));
  // After both refusals the file is still the very text that SetUp() wrote, and not the same data
  // in a new layout.
  EXPECT_EQ(ReadFile(catalogue_), kCatalogue);
  const studio::Response first = Edit("a", R"({"label": "1"})", &listed);
  EXPECT_EQ(first.status, 200);
  // The second editor still holds the first tag: refused, the first edit stays.
  EXPECT_THAT(Edit("a", R"({"label": "2"})", &tag), IsErrorEnvelope(412, "Precondition Failed"));
  EXPECT_EQ(WriteCompact(*GetRecord("a").body.find("label")), "\"1\"");
  // A star matches the record whatever its content, so no known tag is needed. This edit changes
  // the record once more, which is why the tag is read again before the last one.
  EXPECT_EQ(Edit("a", R"({"label": "3"})", &star).status, 200);
  const std::string current = TagOf(GetRecord("a"));
  EXPECT_EQ(Edit("a", R"({"label": "4"})", &current).status, 200);
}

TEST_F(LibraryRecordsTest, EditRefusesWhatIsNoSuchObject) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Record a exists, so each 400 is due to the body. "../assets.json" leads to a real file, the
  // catalogue itself, and is refused for its path and not as missing; gone.svg is the reverse, a
  // proper path with no file behind it.
  for (const Case& c : std::vector<Case>{
           {"[]", "the body is not a JSON object"},
           {R"({"label": 5})", "\"label\" is not text"},
           {R"({"category": null})", "\"category\" is not text"},
           {R"({"views": "a.svg"})", "\"views\" is not an object"},
           {R"({"views": {"icon": 1}})", "\"views\".\"icon\" is not text"},
           {R"({"views": {"icon": "../assets.json"}})", "is not a path below the assets folder"},
           {R"({"views": {"icon": "/etc/passwd"}})", "is not a path below the assets folder"},
           {R"({"views": {"icon": ".studio.lock"}})", "is not a path below the assets folder"},
           {R"({"views": {"icon": "gone.svg"}})", "\"views\".\"icon\": no image static"},
           {R"({"id": "c"})", "\"id\" cannot be changed"},
       }) {
    EXPECT_THAT(Edit("a", c.body), IsErrorEnvelope(400, HasSubstr(c.error))) << c.body;
  }
  EXPECT_EQ(ReadFile(catalogue_), kCatalogue);
  // A body the host could not read as JSON: its answer stands.
  studio::Request request = ForId("a");
  // The request carries the host's error in place of a body. The handler must not cover it with a
  // 400 of its own, as it gives for a body of the wrong shape.
  request.set_json_error({415, "Unsupported Media Type"});
  EXPECT_THAT(Call("edit_asset_record", request), studio_test::EscapesWith(415, "Unsupported"));
}

TEST_F(LibraryRecordsTest, EditOfNoSuchRecordIs404AndALockKeptByAnotherIs503) {
  EXPECT_THAT(Edit("zzz", R"({"label": "x"})"), IsErrorEnvelope(404, "Not Found"));
  // held stays in scope to the end of the test, so the edit meets the lock for as long as it
  // tries. The ASSERT stops the test if the lock was not taken, since the edit would then meet
  // nothing to wait for.
  auto held = studio::storage::DirectoryLock::Acquire(dir_ / "static", std::chrono::seconds(1));
  ASSERT_TRUE(held.ok()) << held.message();
  EXPECT_THAT(Edit("a", R"({"label": "x"})", nullptr, studio::Application{"", 50}),
              IsErrorEnvelope(503, HasSubstr("gave up")));
  EXPECT_EQ(ReadFile(catalogue_), kCatalogue);
}

}  // namespace
