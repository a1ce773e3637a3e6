// POST /api/studio/save-pack through the real module, with the application
// static folder in a temporary directory.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/trash.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/pack_check.h"
#include "tests/support/stored_samples.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::FormRequest;
using studio_test::IsOk;
using studio_test::Json;
using studio_test::ListTree;
using studio_test::TempDir;
using studio_test::Upload;

// The pack folder of pack "p", relative to the test directory.
const std::string kPack = "static/assets/packs/p/";

// The compact text of one kept entry; `label` is JSON text.
std::string Entry(const std::string& id_json, const std::string& file, const std::string& label,
                  const std::string& category = R"("Other")") {
  // The id and the category go in as JSON text as well, so a case can expect 7 or null unquoted;
  // only the file name gets its quotes here. Entry(R"("x")", "x.png", R"("x")") gives
  // {"id":"x","label":"x","category":"Other","views":{"icon":"x.png","front":"x.png"}}.
  return R"({"id":)" + id_json + R"(,"label":)" + label + R"(,"category":)" + category +
         R"(,"views":{"icon":")" + file + R"(","front":")" + file + R"("}})";
}

// Gives each test an empty temporary directory and an application whose static folder is "static"
// inside it; that folder does not exist until Prepare or a save makes it. Save posts to pack "p"
// only, and Manifest and ManifestAssets read that same pack back, so tests of other packs or other
// form fields call the handler themselves. The two parameterized suites below derive from this
// class for the same helpers.
class SavePackTest : public testing::Test {
 protected:
  studio::Response Save(const std::string& assets, const std::vector<Upload>& uploads = {}) {
    // Neither packName nor vendor is sent, so these saves also run on the defaults for both.
    return Call("save_pack", FormRequest({{"packId", "p"}, {"assets", assets}}, uploads), app_);
  }
  // Files given by path relative to the test directory; a path ending in
  // "/" makes a folder.
  void Prepare(const Tree& files) {
    for (const auto& [path, content] : files) {
      // Looks at the last character, so a path must not be empty.
      if (path.back() == '/') {
        fs::create_directories(dir_ / path);
      } else {
        studio_test::WriteFile(dir_ / path, content);
      }
    }
  }
  // The manifest of pack "p" as compact text.
  std::string Manifest() {
    // The file is parsed and written again in compact form, so comparisons do not depend on its
    // indentation or line ends. The stored form itself is checked by
    // WritesTheManifestInTheStoredForm.
    return WriteCompact(Json(studio_test::ReadFile(dir_ / (kPack + "package.json"))));
  }
  // The result of find is dereferenced unchecked, so the manifest must be an object with an
  // "assets" member.
  std::string ManifestAssets() { return WriteCompact(*Json(Manifest()).find("assets")); }

  TempDir dir_;
  studio::Application app_{(dir_ / "static").string()};
};

TEST_F(SavePackTest, WritesTheManifestInTheStoredForm) {
  // The upload holds a byte above 0x7F and a CR LF pair, which text conversion would alter; the
  // image must come out byte for byte. The manifest, in contrast, is expected with the platform's
  // line ends.
  const studio::Request request =
      FormRequest({{"packId", "p1"}, {"assets", R"([{"id": "a"}])"}}, {{"file_a", "\x89PNG\r\n"}});
  studio::Response response = Call("save_pack", request, app_);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(WriteCompact(response.body),
            R"({"success":true,"message":"Package \"p1\" saved successfully!"})");
  // The whole tree is compared, not just the two files, so any other file in the listing fails the
  // test.
  EXPECT_EQ(ListTree(dir_.path()),
            (Tree{{"static/assets/packs/p1/a.png", "\x89PNG\r\n"},
                  {"static/assets/packs/p1/package.json",
                   studio_test::NativeLineEnds(studio_test::kManifestSample)}}));
}

TEST_F(SavePackTest, NameVendorAndMessage) {
  // An optional without a value leaves the field out of the form, while "" sends it empty; the
  // handler treats the two differently for the vendor.
  struct Case {
    std::optional<std::string> pack_name, vendor;
    std::string manifest_head, message;
  };
  // A vendor left out becomes "Unknown", but one sent empty stays "". The pack name falls back on
  // the pack id in both cases. The last case has a vendor outside ASCII, which must be stored as
  // sent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"id":"p","name":"p","vendor":"Unknown")",
       "Package \"p\" saved successfully!"},
      {"", "", R"({"id":"p","name":"p","vendor":"")", "Package \"p\" saved successfully!"},
      {"Shapes", "Acme \xEC\x95\x88",
       "{\"id\":\"p\",\"name\":\"Shapes\",\"vendor\":\"Acme \xEC\x95\x88\"",
       "Package \"Shapes\" saved successfully!"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> fields = {{"packId", "p"}, {"assets", "[]"}};
    if (c.pack_name) fields.emplace_back("packName", *c.pack_name);
    if (c.vendor) fields.emplace_back("vendor", *c.vendor);
    studio::Response response = Call("save_pack", FormRequest(fields), app_);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.find("message")->as_string(), c.message);
    // The cases save the same pack one after another, so each must fully replace the name and
    // vendor of the one before.
    EXPECT_EQ(Manifest(), c.manifest_head + R"(,"version":"1.0.0","assets":[]})");
  }
}

// One save of pack "p" with what lies in its folder before and after. An element that gets no
// image has no row in entries, and a file that no entry names can still be listed in images.
struct ImageCase {
  std::string name;
  std::string assets;
  std::vector<Upload> uploads;
  Tree before;                       // below the pack folder
  std::vector<std::string> entries;  // compact text, in manifest order
  Tree images;                       // the pack folder afterwards, manifest aside
};

// Found by GoogleTest when it prints a parameter; a failure then shows the case name instead of
// the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture, so Save, Prepare and the manifest
// helpers stay usable in the parameterized test.
class ImageSourceTest : public SavePackTest, public testing::WithParamInterface<ImageCase> {};

TEST_P(ImageSourceTest, KeepsEntriesWithAnImage) {
  const ImageCase& c = GetParam();
  Tree before;
  // Case tables name files below the pack folder, while Prepare expects paths from the test
  // directory, so the prefix is added here.
  for (const auto& [name, content] : c.before) before[kPack + name] = content;
  Prepare(before);
  studio::Response response = Save(c.assets, c.uploads);
  // Asserted, since the manifest read below may not exist after a failed save.
  ASSERT_EQ(response.status, 200) << WriteCompact(response.body);
  std::string expected = "[";
  // A size above 1 means an entry already follows the opening bracket, so a comma is due. With no
  // entries the result is "[]".
  for (const std::string& entry : c.entries) expected += (expected.size() > 1 ? "," : "") + entry;
  EXPECT_EQ(ManifestAssets(), expected + "]");
  Tree images = ListTree(dir_ / kPack);
  // The manifest was compared above through its entries; what remains is the set of images,
  // including those that the save left alone.
  images.erase("package.json");
  EXPECT_EQ(images, c.images);
}

// A repeated id gets the first free suffix: for x, x_1, x the third element tries x_1, finds it
// taken and becomes x_2, with the upload and label of x. The suffix is added to the id as sent, so
// a second x_1 becomes x_1_1. The image comes from the upload, else from svgData when the choice
// is exactly "svg", else from a file already there. An element with none of these is dropped and
// does not use up its id. Choice "gif" looks for c.gif, so c.png does not keep that entry.
INSTANTIATE_TEST_SUITE_P(
    SavePack, ImageSourceTest,
    testing::Values(
        ImageCase{"OneUploadServesEveryClash",
                  R"([{"id":"x"},{"id":"x"},{"id":"x"}])",
                  {{"file_x", "PNG"}},
                  {},
                  {Entry(R"("x")", "x.png", R"("x")"), Entry(R"("x_1")", "x_1.png", R"("x")"),
                   Entry(R"("x_2")", "x_2.png", R"("x")")},
                  {{"x.png", "PNG"}, {"x_1.png", "PNG"}, {"x_2.png", "PNG"}}},
        ImageCase{"SuffixSkipsIdsKeptEarlier",
                  R"([{"id":"x"},{"id":"x_1"},{"id":"x"}])",
                  {{"file_x", "X"}, {"file_x_1", "X1"}},
                  {},
                  {Entry(R"("x")", "x.png", R"("x")"), Entry(R"("x_1")", "x_1.png", R"("x_1")"),
                   Entry(R"("x_2")", "x_2.png", R"("x")")},
                  {{"x.png", "X"}, {"x_1.png", "X1"}, {"x_2.png", "X"}}},
        ImageCase{"SuffixGoesOnTheIdAsSent",
                  R"([{"id":"x_1"},{"id":"x_1"}])",
                  {{"file_x_1", "X1"}},
                  {},
                  {Entry(R"("x_1")", "x_1.png", R"("x_1")"),
                   Entry(R"("x_1_1")", "x_1_1.png", R"("x_1")")},
                  {{"x_1.png", "X1"}, {"x_1_1.png", "X1"}}},
        ImageCase{
            "SkippedElementLeavesItsIdFree",
            R"([{"id":"x","choice":"svg"},{"id":"x","choice":"svg","svgData":"<svg>\u00e9</svg>"}])",
            {},
            {},
            {Entry(R"("x")", "x.svg", R"("x")")},
            {{"x.svg", "<svg>\xC3\xA9</svg>"}}},
        ImageCase{"UploadWinsOverSvgText",
                  R"([{"id":"x","choice":"svg","svgData":"<svg/>"}])",
                  {{"file_x", "UPLOADED"}},
                  {},
                  {Entry(R"("x")", "x.svg", R"("x")")},
                  {{"x.svg", "UPLOADED"}}},
        ImageCase{
            "SvgChoiceIsCaseSensitive",
            R"([{"id":"x","choice":"SVG","svgData":"<svg/>"},{"id":"y","choice":"SVG","svgData":"<svg/>"}])",
            {},
            {{"y.SVG", "old"}},
            {Entry(R"("y")", "y.SVG", R"("y")")},
            {{"y.SVG", "old"}}},
        ImageCase{"ResaveKeepsImagesOnDiskAndDropsTheRest",
                  R"([{"id":"a"},{"id":"b"},{"id":"c","choice":"gif"}])",
                  {},
                  {{"a.png", "A"}, {"c.png", "C"}, {"package.json", "{}"}},
                  {Entry(R"("a")", "a.png", R"("a")")},
                  {{"a.png", "A"}, {"c.png", "C"}}},
        ImageCase{"UploadNameAndTypeAreNotLookedAt",
                  R"([{"id":"x"}])",
                  {{"file_x", "\xFF\xD8JPEG", "photo.jpg"}},
                  {},
                  {Entry(R"("x")", "x.png", R"("x")")},
                  {{"x.png", "\xFF\xD8JPEG"}}},
        ImageCase{
            "SvgDataThatCountsAsMissing",
            R"([{"id":"a","choice":"svg","svgData":null},{"id":"b","choice":"svg","svgData":""},)"
            R"({"id":"c","choice":"svg","svgData":false},{"id":"d","choice":"svg","svgData":0},)"
            R"({"id":"e","choice":"svg","svgData":0.0},{"id":"f","choice":"svg","svgData":[]},)"
            R"({"id":"g","choice":"svg","svgData":{}}])",
            {},
            {},
            {},
            {}},
        // Non-text values become the text the stored form writes; the clash
        // test compares those texts, and an unrenamed id stays as sent.
        ImageCase{
            "NonTextIdsAndChoices",
            R"([{"id":7},{"id":"7"},{"id":1.5,"choice":true},{"id":null,"choice":2}])",
            {{"file_7", "SEVEN"}, {"file_1.5", "ONE"}, {"file_null", "NULL"}},
            {},
            {Entry("7", "7.png", "7"), Entry(R"("7_1")", "7_1.png", R"("7")"),
             Entry("1.5", "1.5.true", "1.5"), Entry("null", "null.2", "null")},
            {{"7.png", "SEVEN"}, {"7_1.png", "SEVEN"}, {"1.5.true", "ONE"}, {"null.2", "NULL"}}},
        // A browser posts a file input left empty as an upload named "".
        ImageCase{"EmptyFileInputIsNoUpload",
                  R"([{"id":"a"},{"id":"b","choice":"svg","svgData":"<svg/>"},{"id":"c"}])",
                  {{"file_a", "", ""}, {"file_b", "", ""}, {"file_c", "", ""}},
                  {{"a.png", "A"}},
                  {Entry(R"("a")", "a.png", R"("a")"), Entry(R"("b")", "b.svg", R"("b")")},
                  {{"a.png", "A"}, {"b.svg", "<svg/>"}}},
        ImageCase{
            "LabelAndCategoryAreCopiedAsSent",
            R"([{"extra":1,"category":"Shapes","id":"a","label":"Alpha"},)"
            R"({"id":"b","label":null,"category":null},{"id":"c","label":{"k":[1]},"category":5}])",
            {{"file_a", "A"}, {"file_b", "B"}, {"file_c", "C"}},
            {},
            {Entry(R"("a")", "a.png", R"("Alpha")", R"("Shapes")"),
             Entry(R"("b")", "b.png", "null", "null"),
             Entry(R"("c")", "c.png", R"({"k":[1]})", "5")},
            {{"a.png", "A"}, {"b.png", "B"}, {"c.png", "C"}}}),
    [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST_F(SavePackTest, EmptyAssetsWriteAnEmptyManifest) {
  // Three empty JSON values count as no assets. The last is the two quote characters, a JSON text
  // of length zero; a form field with nothing in it is refused instead, as the EmptyAssets failure
  // case shows.
  for (const char* assets : {"[]", "{}", R"("")"}) {
    EXPECT_EQ(Save(assets).status, 200) << assets;
    // The saves follow each other on one pack, so the second and third also replace an existing
    // manifest.
    EXPECT_EQ(ManifestAssets(), "[]") << assets;
  }
}

// One request that must be refused. The form fields are listed in full because several cases leave
// out packId or assets, and before is both the starting state and the state expected afterwards.
struct FailureCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<Upload> uploads;
  Tree before;  // relative to the test directory
  int status;
  std::string message_part;
};

// Keeps failure output to the case name here as well; some of these fields hold NUL bytes or
// hundreds of characters.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A suite of its own, because its cases check the answer and an unchanged tree, where
// ImageSourceTest compares entries and images.
class SaveFailureTest : public SavePackTest, public testing::WithParamInterface<FailureCase> {};

// A save that fails changes nothing: no image of an element before the
// failing one, no pack folder for a new pack.
TEST_P(SaveFailureTest, ChangesNothing) {
  const FailureCase& c = GetParam();
  Prepare(c.before);
  // Calls the handler directly, as Save would always send a usable packId.
  studio::Response response = Call("save_pack", FormRequest(c.fields, c.uploads), app_);
  EXPECT_EQ(response.status, c.status);
  // A status of 500 alone would not do: the failure has to arrive as an ordinary answer, with
  // escaped unset.
  EXPECT_FALSE(response.escaped.has_value());
  ASSERT_TRUE(response.body.is_object());
  const auto& body = response.body.as_object();
  // The size is fixed first because the members are then read by position. The body must hold
  // exactly "success" and "message", in that order.
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin()[0].name, "success");
  EXPECT_EQ(WriteCompact(body.begin()[0].value), "false");
  EXPECT_EQ(body.begin()[1].name, "message");
  // Compares part of the text only, so that a case can look for a file name or an element index
  // without fixing the rest of the message.
  EXPECT_NE(body.begin()[1].value.as_string().find(c.message_part), std::string::npos)
      << body.begin()[1].value.as_string();
  // Compares names and contents, so an image rewritten before the failing element would show. The
  // case with "a.png/" relies on ListTree giving an empty folder as a path ending in "/" with
  // empty text, the form Prepare takes.
  EXPECT_EQ(ListTree(dir_.path()), c.before);
}

// One text serves missing fields as well as names that cannot be used, whether of the pack or of
// an image.
const char kMissing[] = "Missing packId or assets data";
// Stands in the pack folder before a failing save and must still be there unchanged after it.
const char kOldManifest[] = R"({"id":"p","assets":[]})";

std::vector<std::pair<std::string, std::string>> Fields(const std::string& assets) {
  // For the cases where only the assets are at fault; the packId is a good one.
  return {{"packId", "p"}, {"assets", assets}};
}

// Refused names and missing fields answer 400; malformed assets and file system failures answer
// 500. Offsets and indexes count from 0. "[{" ends at offset 2, where a member name is due. In the
// leading-zero case the 0 stands at offset 26 and is a whole number by itself, so the 1 at 27 is
// where a comma is missing; that error is reported rather than the out-of-range 1e999 before it.
// The element cases put good elements first, to show that their images are not written either.
INSTANTIATE_TEST_SUITE_P(
    SavePack, SaveFailureTest,
    testing::Values(
        FailureCase{"NoPackId", {{"assets", "[]"}}, {}, {}, 400, kMissing},
        FailureCase{"EmptyPackId", {{"packId", ""}, {"assets", "[]"}}, {}, {}, 400, kMissing},
        FailureCase{"NoAssets", {{"packId", "p"}}, {}, {}, 400, kMissing},
        FailureCase{"EmptyAssets", Fields(""), {}, {}, 400, kMissing},
        FailureCase{"DotPackId", {{"packId", "."}, {"assets", "[]"}}, {}, {}, 400, kMissing},
        FailureCase{"DotDotPackId", {{"packId", ".."}, {"assets", "[]"}}, {}, {}, 400, kMissing},
        FailureCase{"SlashPackId", {{"packId", "a/b"}, {"assets", "[]"}}, {}, {}, 400, kMissing},
        FailureCase{
            "BackslashPackId", {{"packId", "a\\b"}, {"assets", "[]"}}, {}, {}, 400, kMissing},
        FailureCase{"NulPackId",
                    {{"packId", std::string("a\0b", 3)}, {"assets", "[]"}},
                    {},
                    {},
                    400,
                    kMissing},
        // A name the file system cannot hold, and an image name of the
        // temporary form of atomic writes, are the client's to change.
        FailureCase{"PackIdTooLongForAName",
                    {{"packId", std::string(256, 'p')}, {"assets", "[]"}},
                    {},
                    {},
                    400,
                    kMissing},
        FailureCase{"ImageNameOfTheTemporaryForm",
                    Fields(R"([{"id":".a","choice":"tmp-0123456789abcdef"}])"),
                    {{"file_.a", "A"}},
                    {},
                    400,
                    kMissing},
        FailureCase{"AssetsNotJson",
                    Fields("[{"),
                    {},
                    {},
                    500,
                    "JSON parse error at offset 2: Missing a name for object member"},
        FailureCase{"AssetsWithALeadingZeroBesideAnOutOfRangeFloat",
                    Fields(R"([{"id":"a","label":[1e999,0)" + std::string(320, '1') + "]}]"),
                    {},
                    {},
                    500,
                    "offset 27: Missing a comma"},
        FailureCase{
            "AssetsWithByteOrderMark", Fields("\xEF\xBB\xBF[]"), {}, {}, 500, "byte-order mark"},
        FailureCase{"FileInPlaceOfThePackFolder",
                    Fields("[]"),
                    {},
                    {{kPack.substr(0, kPack.size() - 1), "F"}},
                    500,
                    studio_test::NativePath("static/assets/packs/p")},
        FailureCase{"AssetsANumber", Fields("5"), {}, {}, 500, "not an array"},
        FailureCase{"AssetsText", Fields(R"("ab")"), {}, {}, 500, "not an array"},
        FailureCase{"ElementWithoutIdAfterTwoGoodOnes",
                    Fields(R"([{"id":"a"},{"id":"b"},{"label":"c"}])"),
                    {{"file_a", "A"}, {"file_b", "B"}},
                    {{kPack + "a.png", "old A"}, {kPack + "package.json", kOldManifest}},
                    500,
                    R"(assets[2] has no "id")"},
        FailureCase{"ElementNotAnObject",
                    Fields(R"([{"id":"a"},3])"),
                    {{"file_a", "A"}},
                    {},
                    500,
                    "assets[1] is not an object"},
        FailureCase{"SvgDataNotText",
                    Fields(R"([{"id":"a","choice":"svg","svgData":true}])"),
                    {},
                    {},
                    500,
                    "svgData"},
        FailureCase{"PathInIdRefusedAtItsElement",
                    Fields(R"([{"id":"a"},{"id":"../x"}])"),
                    {{"file_a", "A"}, {"file_../x", "X"}},
                    {},
                    400,
                    kMissing},
        FailureCase{"PathInChoiceRefused",
                    Fields(R"([{"id":"a","choice":"png/x"}])"),
                    {{"file_a", "A"}},
                    {},
                    400,
                    kMissing},
        FailureCase{"ImageNamedLikeTheManifestRefused",
                    Fields(R"([{"id":"a"},{"id":"package","choice":"json"}])"),
                    {{"file_a", "A"}, {"file_package", "IMAGE"}},
                    {{kPack + "package.json", kOldManifest}},
                    400,
                    kMissing},
        FailureCase{"ImageNamedLikeTheLockFileRefused",
                    Fields(R"([{"id":"a"},{"id":".studio","choice":"lock"}])"),
                    {{"file_a", "A"}, {"file_.studio", "IMAGE"}},
                    {{kPack + "package.json", kOldManifest}},
                    400,
                    kMissing},
        FailureCase{"ImageNamedLikeTheJournalRefused",
                    Fields(R"([{"id":"a"},{"id":".studio","choice":"journal"}])"),
                    {{"file_a", "A"}, {"file_.studio", "IMAGE"}},
                    {{kPack + "package.json", kOldManifest}},
                    400,
                    kMissing},
        FailureCase{"ImageCannotBeWritten",
                    Fields(R"([{"id":"a"}])"),
                    {{"file_a", "A"}},
                    {{kPack + "a.png/", ""}, {kPack + "package.json", kOldManifest}},
                    500,
                    "a.png"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A save keeps what it replaces, the manifest and the images sent anew, as
// one trash entry; what it leaves alone, or writes with the same bytes, it
// does not.
TEST_F(SavePackTest, KeepsWhatItReplacesInTheTrash) {
  // Only a.png gets a new upload below. b.png is kept from the disk, and c.svg has no earlier file
  // to replace.
  Prepare({{kPack + "a.png", "old A"},
           {kPack + "b.png", "old B"},
           {kPack + "package.json", kOldManifest}});
  const std::string assets =
      R"([{"id":"a"},{"id":"b"},{"id":"c","choice":"svg","svgData":"<svg/>"}])";
  ASSERT_EQ(Save(assets, {{"file_a", "new A"}}).status, 200);
  EXPECT_EQ(studio_test::ReadFile(dir_ / (kPack + "a.png")), "new A");
  auto trash = studio::storage::ListTrash(dir_ / "static");
  // The result must hold a value before it is dereferenced in the next lines.
  ASSERT_THAT(trash, IsOk());
  // The image and the manifest replaced by one save share one entry, not one each.
  ASSERT_EQ(trash->size(), 1u);
  const studio::storage::TrashEntry& entry = (*trash)[0];
  // Paths in an entry start at the static folder, without "static/".
  EXPECT_EQ(entry.what, "assets/packs/p");
  EXPECT_EQ(entry.route, "/api/studio/save-pack");
  Tree kept;
  for (const auto& file : entry.files) {
    // A kept file lies in the entry's own folder under file.name, while file.from says where it
    // came from. Keying by from lets the check do without the names used inside the trash.
    kept[file.from] = studio_test::ReadFile(dir_ / "static/.trash" / entry.id / file.name);
  }
  // b.png is missing here because the save did not touch it, and c.svg because nothing was there
  // before.
  EXPECT_EQ(kept, (Tree{{"assets/packs/p/a.png", "old A"},
                        {"assets/packs/p/package.json", kOldManifest}}));

  ASSERT_EQ(Save(assets, {{"file_a", "new A"}}).status, 200);  // the same bytes again
  // Image and manifest come out with the same bytes this time, so there is nothing to keep and the
  // count stays at 1.
  EXPECT_EQ(studio::storage::ListTrash(dir_ / "static")->size(), 1u);
}

// Without a static folder the save fails; it never falls back on the
// working directory's "static".
TEST_F(SavePackTest, NoStaticFolderWritesNothing) {
  // With the test directory as working directory, a fallback on a relative "static" would create
  // files just where ListTree looks for them.
  studio_test::ScopedCwd cwd(dir_.path());
  studio::Response response = Call("save_pack", FormRequest(Fields("[]")), studio::Application{});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(WriteCompact(response.body),
            R"({"success":false,"message":"the application has no static folder"})");
  // Not even an empty folder may appear in the listing.
  EXPECT_EQ(ListTree(dir_.path()), Tree{});
}

// Entry members sit three levels deep in the manifest, so an "id", "label"
// or "category" nesting 998 levels would make a manifest the reader refuses.
TEST_F(SavePackTest, RefusesAssetsThatWouldNestTheManifestTooDeeply) {
  // nested(3) gives "[[[]]]": empty arrays inside each other, as many levels as asked.
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // These are the three members copied from an element into its manifest entry, so each can carry
  // its depth along.
  for (const char* member : {"id", "label", "category"}) {
    const std::string assets =
        R"([{"id":"a",")" + std::string(member) + R"(":)" + nested(998) + "}]";
    studio::Response response = Save(assets, {{"file_a", "A"}});
    EXPECT_EQ(response.status, 400) << member;
    EXPECT_EQ(WriteCompact(response.body),
              R"({"success":false,"message":"Asset data nested too deeply"})");
    // Checked after each member, so a refused save leaves no pack folder for the next one.
    EXPECT_EQ(ListTree(dir_.path()), Tree{}) << member;
  }
  // One level less, or depth in a member that is not copied, is saved, and
  // the manifest reads back.
  ASSERT_EQ(Save(R"([{"id":"a","label":)" + nested(997) + R"(,"extra":)" + nested(998) + "}]",
                 {{"file_a", "A"}})
                .status,
            200);
  auto reread = studio::json::Parse(studio_test::ReadFile(dir_ / (kPack + "package.json")));
  ASSERT_THAT(reread, IsOk());
  // Root object, assets array and entry object make 3 levels, and the label adds 997. The manifest
  // lands exactly on the reader's limit, so one level more would no longer read back.
  EXPECT_EQ(studio::json::NestingDepth(*reread), studio::json::kMaxDepth);
}

// Saves of one pack from many threads. A reader that takes the pack's lock,
// as another process sharing the library would, always finds the manifest
// and every image it names written by one and the same save; so does the
// final state.
TEST_F(SavePackTest, ConcurrentSavesOfOnePackStayConsistent) {
  // Eight threads with ten saves each give 80 saves of the same pack, with eight images in each.
  constexpr int kThreads = 8;
  constexpr int kSaves = 10;
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::string assets = "[";
  for (const std::string& id : ids)
    assets += (assets.size() > 1 ? "," : "") + std::string(R"({"id":")") + id + "\"}";
  assets += "]";
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock. The vector has its full size from the start
  // and is not resized while threads run.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // Unique to one save, for example "save-3-7". It is sent as the vendor and as the content
        // of each image, so a manifest and an image from different saves can be told apart.
        const std::string tag = "save-" + std::to_string(t) + "-" + std::to_string(i);
        std::vector<Upload> uploads;
        for (const std::string& id : ids) uploads.push_back({"file_" + id, tag});
        const studio::Request request =
            FormRequest({{"packId", "p"}, {"vendor", tag}, {"assets", assets}}, uploads);
        // Failures are counted here and checked after the joins, so the threads themselves make no
        // test assertions.
        if (Call("save_pack", request, app_).status != 200) ++failures[t];
      }
    });
  }
  // Read by the reader thread while this thread clears it, hence atomic.
  std::atomic<bool> saving{true};
  // A plain int is enough: only the reader changes it while running, and it is read here after the
  // reader has been joined.
  int mixed = 0;
  // Checks the pack over and over while the saves run. A round that yields no value, which
  // value_or turns into 0, adds nothing to the count.
  std::thread reader([&] {
    while (saving) mixed += studio_test::ImagesFromOtherSaves(dir_ / kPack).value_or(0);
  });
  // The order matters: the saves finish first, then the flag is cleared, then the reader is
  // joined. Joining the reader before clearing the flag would wait forever.
  for (std::thread& thread : threads) thread.join();
  saving = false;
  reader.join();
  // Compared as a whole vector, so a failure shows which thread had failed saves and how many.
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(mixed, 0);

  // Which save comes last is not fixed, so its tag is taken from the manifest's vendor and the
  // images are measured against it.
  const std::string tag = Json(Manifest()).find("vendor")->as_string();
  std::string expected_entries = "[";
  Tree expected_images;
  for (const std::string& id : ids) {
    // The ids are distinct, so no suffix is expected and each entry names its own image; the
    // labels default to the ids.
    expected_entries += (expected_entries.size() > 1 ? "," : "") +
                        Entry('"' + id + '"', id + ".png", '"' + id + '"');
    // The images must hold the tag of the save that wrote the manifest. A single image left from
    // an earlier save would differ.
    expected_images[id + ".png"] = tag;
  }
  EXPECT_EQ(ManifestAssets(), expected_entries + "]");
  Tree images = ListTree(dir_ / kPack);  // no temporary file is left either
  images.erase("package.json");
  // Names and contents are compared in one step: exactly eight images, each with the winning
  // save's tag.
  EXPECT_EQ(images, expected_images);
}

}  // namespace
