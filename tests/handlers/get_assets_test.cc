// GET /assets through the real module, in a temporary working directory.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::Value;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::ScopedCwd;
using studio_test::TempDir;

// Each test gets its own temporary folder and works inside it, so the relative paths the handler
// reads resolve to what the test has written. Answers are compared as whole compact texts, so the
// order of members counts as much as their values.
class GetAssetsTest : public testing::Test {
 protected:
  // Tests never make parent folders first, so WriteFile has to create the missing ones. A second
  // call with the same name replaces the text, which several tests use to change a document
  // between two listings.
  void Write(const std::string& relative, const std::string& text) {
    studio_test::WriteFile(dir_.path() / studio_test::Utf8Path(relative), text);
  }
  // The folder is the pack's place on disk. The "id" inside the manifest is separate and may
  // differ from it.
  void Manifest(const std::string& folder, const std::string& text) {
    Write("static/assets/packs/" + folder + "/package.json", text);
  }
  // The answer as compact JSON text; every answer has status 200.
  std::string List() {
    studio::Response response = Call("get_assets");
    // These are EXPECT checks because fatal ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.escaped.has_value());
    return WriteCompact(response.body);
  }

  // Must stay declared before cwd_: members are built in order, and cwd_ needs this path. They are
  // destroyed in reverse, so cwd_ goes before the folder it points at.
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
};

// First there is no "static" folder at all, then an empty packs folder. Both give three empty
// lists, not an error.
TEST_F(GetAssetsTest, EmptyLibrary) {
  EXPECT_EQ(List(), R"({"assets":[],"categories":[],"packs":[]})");
  fs::create_directories(dir_ / "static/assets/packs");
  EXPECT_EQ(List(), R"({"assets":[],"categories":[],"packs":[]})");
}

// Built-in assets keep their member order, numeric ids, null categories and unknown members, and
// gain no "pack_id" or default category. The top-level "meta" does not reach the answer.
TEST_F(GetAssetsTest, BuiltInsAreAnsweredExactlyAsStored) {
  Write(
      "static/assets.json",
      R"({"meta":1,"assets":[{"z":1,"id":7,"views":{"icon":"a.png"}},{"id":"b","category":null}]})");
  EXPECT_EQ(List(),
            R"({"assets":[{"z":1,"id":7,"views":{"icon":"a.png"}},{"id":"b","category":null}],)"
            R"("categories":[],"packs":[]})");
  // With "assets" missing the list is empty. Categories may mix objects and plain text.
  Write("static/assets.json", R"({"categories":[{"id":"c","x":[1]},"plain"]})");
  EXPECT_EQ(List(), R"({"assets":[],"categories":[{"id":"c","x":[1]},"plain"],"packs":[]})");
}

TEST_F(GetAssetsTest, PacksInCodePointOrderAfterBuiltIns) {
  Write("static/assets.json", R"({"assets":[{"id":"a"}],"categories":["c"]})");
  // In code-point order; "B" only where names are case-sensitive.
  std::vector<std::string> names = {"B", "_u", "a", "b", "\xC3\xA9"};
#ifdef _WIN32
  // Drops "B", the first element, which would name the same folder as "b" there.
  names.erase(names.begin());
#endif
  // Folders are made in reverse, so a listing in order of creation would fail the comparison.
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    Manifest(*it, R"({"assets":[{"id":"x"}]})");
  // From here on come entries that must add nothing and cause no error: a folder without a
  // manifest and a plain file among the packs.
  fs::create_directories(dir_ / "static/assets/packs/no-manifest");
  Write("static/assets/packs/plain-file", "{}");
#ifndef _WIN32
  // This name is not valid UTF-8, so it could not be given as a pack id in JSON text. The pack is
  // passed over although its manifest is valid.
  Write("static/assets/packs/\xFF\xFEnot-utf8/package.json", "{}");
#endif
  std::string assets = R"({"id":"a"})";
  std::string packs;
  // The manifests give no id, name or vendor, so the folder name stands for both id and name. For
  // "b" the pack reads {"id":"b","name":"b","vendor":"Unknown"}.
  for (const std::string& name : names) {
    assets += R"(,{"id":"x","pack_id":")" + name + R"(","category":"Other"})";
    packs += std::string(packs.empty() ? "" : ",") + R"({"id":")" + name + R"(","name":")" + name +
             R"(","vendor":"Unknown"})";
  }
  EXPECT_EQ(List(), R"({"assets":[)" + assets + R"(],"categories":["c"],"packs":[)" + packs + "]}");
}

// Asset "a" has neither "pack_id" nor "category", so both are appended, in that order. Its view
// paths gain the prefix "packs/p1/", while the empty "views" of "c" stays empty. The manifest's
// "version" is not carried into the pack's entry.
TEST_F(GetAssetsTest, PackAssetsAreAmendedInPlace) {
  Manifest("p1", R"({"id":"p1","name":"Shapes","vendor":"Acme","version":"1.0.0","assets":[)"
                 R"({"id":"a","views":{"icon":"a.png","front":"a.png"}},)"
                 R"({"pack_id":"old","id":"b","category":null,"label":"B"},)"
                 R"({"id":"c","category":"Lines","views":{}}]})");
  // "pack_id" replaces an existing member in place; "category" is added
  // after it only when missing, and a null category stays.
  EXPECT_EQ(
      List(),
      R"({"assets":[)"
      R"({"id":"a","views":{"icon":"packs/p1/a.png","front":"packs/p1/a.png"},"pack_id":"p1","category":"Other"},)"
      R"({"pack_id":"p1","id":"b","category":null,"label":"B"},)"
      R"({"id":"c","category":"Lines","views":{},"pack_id":"p1"}],)"
      R"("categories":[],"packs":[{"id":"p1","name":"Shapes","vendor":"Acme"}]})");
}

// A missing member gets a default, but a null one counts as present. p1 has id "x", so its asset's
// "pack_id" and the pack's name are "x", while the view path still uses the folder p1. p2 keeps
// its null id, which its missing name then takes over. p3 has no id and falls back to its folder,
// and its name 7 stays a number.
TEST_F(GetAssetsTest, PackIdComesFromTheManifestAndViewsFromTheFolder) {
  Manifest("p1", R"({"id":"x","assets":[{"id":"a","views":{"icon":"a.svg"}}]})");
  Manifest("p2", R"({"id":null,"vendor":null,"assets":[]})");
  Manifest("p3", R"({"name":7})");
  EXPECT_EQ(
      List(),
      R"({"assets":[{"id":"a","views":{"icon":"packs/p1/a.svg"},"pack_id":"x","category":"Other"}],)"
      R"("categories":[],"packs":[{"id":"x","name":"x","vendor":"Unknown"},)"
      R"({"id":null,"name":null,"vendor":null},{"id":"p3","name":7,"vendor":"Unknown"}]})");
}

// A view value that is not a string is written as JSON text and then prefixed, so true becomes
// "packs/p/true". 1e16 comes out as 1e+16, and the 30-digit integer keeps all its digits. The
// quotes inside the array and the object are escaped once more because the result is itself a
// string.
TEST_F(GetAssetsTest, ViewValuesThatAreNotTextBecomeText) {
  Manifest(
      "p",
      R"({"assets":[{"views":{"a":7,"b":1.5,"c":1e16,"d":true,"e":null,"f":[1,"x"],"g":{"k":2},)"
      R"("h":123456789012345678901234567890}}]})");
  EXPECT_EQ(
      List(),
      R"({"assets":[{"views":{"a":"packs/p/7","b":"packs/p/1.5","c":"packs/p/1e+16","d":"packs/p/true",)"
      R"("e":"packs/p/null","f":"packs/p/[1,\"x\"]","g":"packs/p/{\"k\":2}",)"
      R"("h":"packs/p/123456789012345678901234567890"},"pack_id":"p","category":"Other"}],)"
      R"("categories":[],"packs":[{"id":"p","name":"p","vendor":"Unknown"}]})");
}

// The id "a" occurs in the catalogue and in both packs, and no entry hides another.
TEST_F(GetAssetsTest, SameIdsAreAllListedAndDiskChangesShowAtOnce) {
  Write("static/assets.json", R"({"assets":[{"id":"a"}]})");
  Manifest("p", R"({"assets":[{"id":"a"}]})");
  Manifest("q", R"({"assets":[{"id":"a"}]})");
  EXPECT_EQ(
      List(),
      R"({"assets":[{"id":"a"},{"id":"a","pack_id":"p","category":"Other"},)"
      R"({"id":"a","pack_id":"q","category":"Other"}],"categories":[],)"
      R"("packs":[{"id":"p","name":"p","vendor":"Unknown"},{"id":"q","name":"q","vendor":"Unknown"}]})");
  // The folder q stays behind without its manifest, which is enough to drop the pack. The
  // catalogue changes too, and the very next request must show both changes.
  fs::remove(dir_ / "static/assets/packs/q/package.json");
  Write("static/assets.json", R"({"assets":[]})");
  EXPECT_EQ(List(), R"({"assets":[{"id":"a","pack_id":"p","category":"Other"}],"categories":[],)"
                    R"("packs":[{"id":"p","name":"p","vendor":"Unknown"}]})");
}

// The same document with a member named twice at its top, which only a
// tree reads (a stream hands such documents over to it), and which changes
// nothing of the listing.
std::string WithRepeatedName(const std::string& document) {
  // The document must begin with "{" directly followed by a member or "}", since its second
  // character decides whether a comma is needed. "{}" becomes {"_":0,"_":1} and {"a":1} becomes
  // {"_":0,"_":1,"a":1}.
  return "{\"_\":0,\"_\":1" + std::string(document[1] == '}' ? "" : ",") + document.substr(1);
}

// Each document is listed as it is, read as a stream of events, and as a
// tree: the answers are the same, byte for byte.
TEST_F(GetAssetsTest, StreamAndTreeListAlike) {
  // The values are ones that two readers could easily render differently: NaN, an integer beyond
  // 64 bits, a negative zero, an exponent too small for a double, and escapes. The second document
  // has its lists in the opposite order to the answer.
  const std::string catalogues[] = {
      R"({"assets":[{"id":"a","n":NaN,"big":123456789012345678901234567890,"x":[1e99,-0.0,1E-400]}],)"
      R"("categories":["\u00e9\n\"",{"k":{}}],"other":{"a":[1]}})",
      R"({"categories":[],"assets":[]})", R"({})"};
  for (const std::string& catalogue : catalogues) {
    Write("static/assets.json", catalogue);
    const std::string streamed = List();
    // Without this check, two identical error listings would pass as agreement.
    EXPECT_EQ(streamed.find("\"error\""), std::string::npos) << streamed;
    Write("static/assets.json", WithRepeatedName(catalogue));
    EXPECT_EQ(List(), streamed) << catalogue;
  }
  // From here on the listing depends on the manifest alone.
  fs::remove(dir_ / "static/assets.json");
  // One manifest gives its id after its assets, so the "pack_id" to be written is not yet known
  // when the assets are met. Another has a nested "assets" inside "extra", which must not be taken
  // for the pack's own list.
  const std::string manifests[] = {
      R"({"id":"x","name":"N","vendor":"V","assets":[{"id":"a","views":{"icon":"a.png","s":"\"q\""},)"
      R"("category":null},{"pack_id":7,"views":{"a":1.5,"b":NaN,"c":true,"d":null,"e":12345678901234567890123}},)"
      R"({"category":"C","meta":{"k":[1,{"z":Infinity}]},"views":{}}]})",
      R"({"id":{"k":[1]},"name":null,"assets":[{"id":"b"}],"vendor":7})",
      R"({"id":NaN,"assets":[]})",
      R"({"name":"only a name"})",
      R"({"assets":[{"id":"c"}],"id":"named after the assets"})",
      R"({"version":"1.0.0","assets":[{}],"extra":{"assets":5}})"};
  for (const std::string& manifest : manifests) {
    Manifest("p-1", manifest);
    const std::string streamed = List();
    EXPECT_EQ(streamed.find("\"error\""), std::string::npos) << streamed;
    Manifest("p-1", WithRepeatedName(manifest));
    EXPECT_EQ(List(), streamed) << manifest;
  }
}

// A listing far longer than the pieces its text is gathered in reads as
// one document: nothing lost or doubled where a piece ends, every comma in
// its place.
TEST_F(GetAssetsTest, LongListingIsOneDocument) {
  // With 300 packs, the labels alone come to 600,000 characters.
  const std::string label(2000, 'l');
  // The built-in asset makes even the first pack's asset need a comma before it.
  Write("static/assets.json", R"({"assets":[{"id":"b"}]})");
  std::string assets = R"({"id":"b"})";
  std::string packs;
  for (int p = 0; p < 300; ++p) {
    // Starting at 1000 keeps the ids equally long, p1000 to p1299, so that code-point order equals
    // the loop's order. Without it, p10 would sort before p2.
    const std::string id = "p" + std::to_string(1000 + p);
    Manifest(id, R"({"assets":[{"id":"a","label":")" + label + R"("}]})");
    assets +=
        R"(,{"id":"a","label":")" + label + R"(","pack_id":")" + id + R"(","category":"Other"})";
    packs += std::string(p == 0 ? "" : ",") + R"({"id":")" + id + R"(","name":")" + id +
             R"(","vendor":"Unknown"})";
  }
  EXPECT_EQ(List(), R"({"assets":[)" + assets + R"(],"categories":[],"packs":[)" + packs + "]}");
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct FailureCase {
  std::string name;
  std::string file;  // relative path written, or a folder when `text` is empty
  std::string text;
  std::string message_part;  // found in the error message
};

// GoogleTest finds this overload by argument type and prints the short name in place of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test.
// TestWithParam would bring in a second Test base.
class ListingFailureTest : public GetAssetsTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ListingFailureTest, AnswersTheErrorListingAndOneLine) {
  // Valid documents around the broken one: all of them are dropped.
  Write("static/assets.json", R"({"assets":[{"id":"b"}],"categories":["c"]})");
  // The broken pack is named "m", so these two sort before and after it. Neither packs read
  // earlier nor packs still to come may appear in the answer.
  Manifest("a-good", R"({"assets":[{"id":"x"}]})");
  Manifest("z-good", R"({"assets":[{"id":"y"}]})");
  const FailureCase& c = GetParam();
  // Clears whatever stands at the path, be it the catalogue or, for PacksFolderIsAFile, the whole
  // packs folder, so that a file or folder can take its place.
  fs::remove_all(dir_ / c.file);
  // Because empty text means a folder, the CatalogueEmpty case writes a single space instead.
  if (c.text.empty()) {
    fs::create_directories(dir_ / c.file);
  } else {
    Write(c.file, c.text);
  }
  // Capturing spans just the request, so the comparison at the end also proves that nothing else
  // was printed.
  testing::internal::CaptureStdout();
  studio::Response response = Call("get_assets");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(response.status, 200);
  ASSERT_TRUE(response.body.is_object());
  const auto& body = response.body.as_object();
  // Fatal, because both members are read by position below. Two members also means that no
  // "categories" or "packs" come with an error.
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin()[0].name, "assets");
  EXPECT_EQ(WriteCompact(body.begin()[0].value), "[]");
  EXPECT_EQ(body.begin()[1].name, "error");
  const std::string message = body.begin()[1].value.as_string();
  EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  EXPECT_EQ(out, "Asset Load Error: " + message + "\n");
}

// A null "assets" is refused although a missing one counts as an empty list. For broken JSON the
// expected part also names the file, so that the message tells a catalogue from a manifest.
INSTANTIATE_TEST_SUITE_P(
    Listing, ListingFailureTest,
    testing::Values(
        FailureCase{"CatalogueWithByteOrderMark", "static/assets.json", "\xEF\xBB\xBF{}",
                    "byte-order mark"},
        FailureCase{"CatalogueNotJson", "static/assets.json", "{\"assets\": [",
                    "assets.json: JSON parse error"},
        FailureCase{"CatalogueEmpty", "static/assets.json", " ", "assets.json: JSON parse error"},
        FailureCase{"CatalogueNotUtf8", "static/assets.json", "{\"assets\":[\"\xFF\"]}",
                    "assets.json: JSON parse error"},
        FailureCase{"CatalogueIsAFolder", "static/assets.json", "", "Is a directory"},
        FailureCase{"CatalogueIsAnArray", "static/assets.json", "[]", "not an object"},
        FailureCase{"CatalogueAssetsNull", "static/assets.json", R"({"assets":null})",
                    "\"assets\""},
        FailureCase{"CatalogueAssetsNumber", "static/assets.json", R"({"assets":5})", "\"assets\""},
        FailureCase{"CatalogueAssetsString", "static/assets.json", R"({"assets":"ab"})",
                    "\"assets\""},
        FailureCase{"CatalogueAssetsObject", "static/assets.json", R"({"assets":{}})",
                    "\"assets\""},
        FailureCase{"CatalogueCategoriesBool", "static/assets.json", R"({"categories":true})",
                    "\"categories\""},
        FailureCase{"ManifestNotJson", "static/assets/packs/m/package.json", "{",
                    "package.json: JSON parse error"},
        FailureCase{"ManifestIsAFolder", "static/assets/packs/m/package.json", "",
                    "Is a directory"},
        FailureCase{"ManifestIsAString", "static/assets/packs/m/package.json", "\"x\"",
                    "not an object"},
        FailureCase{"ManifestAssetsNull", "static/assets/packs/m/package.json",
                    R"({"assets":null})", "\"assets\""},
        FailureCase{"ManifestAssetsString", "static/assets/packs/m/package.json",
                    R"({"assets":"x"})", "\"assets\""},
        FailureCase{"ManifestAssetNotObject", "static/assets/packs/m/package.json",
                    R"({"assets":[1]})", "an asset"},
        FailureCase{"ViewsNull", "static/assets/packs/m/package.json",
                    R"({"assets":[{"views":null}]})", "\"views\""},
        FailureCase{"ViewsArray", "static/assets/packs/m/package.json",
                    R"({"assets":[{"views":["a"]}]})", "\"views\""},
        FailureCase{"PacksFolderIsAFile", "static/assets/packs", "x", "packs: Not a directory"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

#ifndef _WIN32
// A pack folder's name comes from a client: in the line of output, a line
// end, an escape sequence, a C1 control (U+009B is a control sequence
// introducer) or a line or paragraph separator in it is escaped; other
// characters stay; the answer carries it as is.
TEST_F(GetAssetsTest, LoadErrorLineEscapesControlCharacters) {
  // The literal is split after \x9b and \xa9 because a hex escape takes in all hex digits that
  // follow it: the "3" of "31m" and the "caf" would otherwise become part of the escape.
  const std::string folder =
      "a\nAsset Load Error: forged\x1b[2J\xc2\x9b"
      "31m\xc2\x85\xe2\x80\xa8\xe2\x80\xa9"
      "caf\xc3\xa9";
  Manifest(folder, "{");
  testing::internal::CaptureStdout();
  studio::Response response = Call("get_assets");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string message = response.body.find("error")->as_string();
  EXPECT_NE(message.find(folder), std::string::npos) << message;
  // The one line end is the one closing the line, so the folder name cannot start a second line
  // that looks like an error of its own.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // Each escaped character is written byte by byte: U+009B becomes \xC2\x9B as visible text, while
  // the é of "café" keeps its raw bytes.
  EXPECT_NE(out.find("a\\x0AAsset Load Error: forged\\x1B[2J\\xC2\\x9B"
                     "31m\\xC2\\x85\\xE2\\x80\\xA8\\xE2\\x80\\xA9caf\xc3\xa9"),
            std::string::npos)
      << out;
}

TEST_F(GetAssetsTest, UnreadableCatalogueFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Write("static/assets.json", "{}");
  // The file exists but cannot be opened. This must be an error, unlike a missing catalogue, which
  // counts as empty.
  fs::permissions(dir_ / "static/assets.json", fs::perms::none);
  // Keeps the error line out of the test's own output; the captured text is dropped.
  testing::internal::CaptureStdout();
  const std::string listed = List();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(listed.find("Permission denied"), std::string::npos) << listed;
}

// Both links are entries on disk whose target does not exist. They are treated like missing files,
// so the folder p is not listed as a pack.
TEST_F(GetAssetsTest, BrokenLinksCountAsNothing) {
  fs::create_directories(dir_ / "static/assets/packs/p");
  fs::create_symlink(dir_ / "nowhere.json", dir_ / "static/assets.json");
  fs::create_symlink(dir_ / "nowhere.json", dir_ / "static/assets/packs/p/package.json");
  EXPECT_EQ(List(), R"({"assets":[],"categories":[],"packs":[]})");
}
#endif

}  // namespace
