// POST /api/studio/add through the real module, in a temporary working
// directory.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "routes/storage/library_layout.h"
#include "routes/storage/platform.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/stored_samples.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/unprivileged.h"
#endif

namespace {

using studio_test::IsErrorEnvelope;
using studio_test::IsOk;
using testing::HasSubstr;

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::EntryNames;
using studio_test::Json;
using studio_test::NativeLineEnds;
using studio_test::ReadFile;
using studio_test::ScopedCwd;
using studio_test::TempDir;

// `levels` arrays nested in one another.
std::string NestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Gives each test a fresh temporary directory as its working directory, so that the relative path
// static/assets.json resolves inside it. A test usually lays down a catalogue with WriteCatalogue,
// posts a record through Register, then checks both the answer and the text that Catalogue reads
// back. Comparing the whole file shows that a refusal wrote nothing and that a success wrote the
// stored form.
class AddAssetTest : public testing::Test {
 protected:
  // Makes the folder but no catalogue, so a test that skips WriteCatalogue starts from a library
  // without one.
  void SetUp() override { fs::create_directory(dir_ / "static"); }

  // The test itself parses the body before the call, so it has to be readable JSON; a body the
  // host could not decode goes in through set_json_error instead.
  studio::Response Register(const std::string& body) {
    studio::Request request;
    request.set_json(Json(body));
    return Call("add_asset_definition", request);
  }
  void WriteCatalogue(const std::string& text) { studio_test::WriteFile(catalogue_, text); }
  std::string Catalogue() { return ReadFile(catalogue_); }

  TempDir dir_;
  // Declared after dir_, since members are built in order and destroyed in reverse: the directory
  // exists before it is entered and outlives this guard.
  ScopedCwd cwd_{dir_.path()};
  const fs::path catalogue_ = dir_ / "static/assets.json";
};

TEST_F(AddAssetTest, FirstRegistrationWritesTheDefaultDocument) {
  studio::Response response = Register(R"({"id": "a", "label": "A"})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(WriteCompact(response.body), R"({"success":true})");
  // The whole text is compared, so member order, indentation and line ends count, not just the
  // parsed value.
  EXPECT_EQ(Catalogue(), NativeLineEnds(studio_test::kCatalogueSample));
  // The atomic write leaves nothing behind; the folder's lock file stays
  // for the next writer.
  EXPECT_EQ(EntryNames(dir_ / "static"),
            (std::vector<std::string>{studio::storage::kLockFileName, "assets.json"}));
}

// A registration waits for the catalogue's lock no longer than the host's
// lock timeout, then answers the failure and leaves the catalogue alone.
TEST_F(AddAssetTest, LockHeldPastTheTimeoutIsAFailureAnswer) {
  WriteCatalogue(R"({"assets":[]})");
  // The test plays the other writer. The one second limits its own wait; `held` lives until the
  // end of the test, so the lock is still taken while the handler waits.
  auto held = studio::storage::DirectoryLock::Acquire(dir_ / "static", std::chrono::seconds(1));
  ASSERT_TRUE(held.ok()) << held.message();
  studio::Request request;
  request.set_json(Json(R"({"id": "a"})"));
  studio::Response response =
      Call("add_asset_definition", request, studio::Application{"", /*lock_timeout_ms=*/100});
  EXPECT_EQ(response.status, 500);
  // The 100 in the text is the timeout passed to the call above.
  EXPECT_EQ(WriteCompact(response.body),
            R"({"error":"static: its lock stayed taken by another writer for 100 ms; gave up"})");
  // A successful write would have indented this compact text, so equality also rules out a rewrite
  // with the same records.
  EXPECT_EQ(Catalogue(), R"({"assets":[]})");
}

TEST_F(AddAssetTest, CompactCatalogueComesBackInTheStoredForm) {
  // Members before and after "assets" that a registration has no use for have to survive the
  // rewrite in their places.
  WriteCatalogue(R"({"meta":{"v":1},"assets":[{"id":"x"}],"extra":[1,2.5,1E2]})");
  // Member order as posted, non-ASCII as itself, no "categories" added.
  studio::Response response = Register(
      "{\"z\": null, \"label\": \"\xEC\x83\x81\xEC\x9E\x90 box\", \"id\": \"b\", \"views\": {}}");
  EXPECT_EQ(response.status, 200);
  // The whole document is written anew, not patched: two spaces a level, an empty object kept as
  // {}, and numbers in the writer's form. 1E2 is read as a floating-point number and so comes back
  // as 100.0, while 1 stays an integer.
  EXPECT_EQ(Catalogue(), NativeLineEnds("{\n"
                                        "  \"meta\": {\n"
                                        "    \"v\": 1\n"
                                        "  },\n"
                                        "  \"assets\": [\n"
                                        "    {\n"
                                        "      \"id\": \"x\"\n"
                                        "    },\n"
                                        "    {\n"
                                        "      \"z\": null,\n"
                                        "      \"label\": \"\xEC\x83\x81\xEC\x9E\x90 box\",\n"
                                        "      \"id\": \"b\",\n"
                                        "      \"views\": {}\n"
                                        "    }\n"
                                        "  ],\n"
                                        "  \"extra\": [\n"
                                        "    1,\n"
                                        "    2.5,\n"
                                        "    100.0\n"
                                        "  ]\n"
                                        "}"));
}

// Both ids are raw JSON text pasted into a document, so a string carries its own quotes: "7" in
// quotes and a bare 7 are different ids.
struct IdCase {
  const char* stored;
  const char* posted;
  bool duplicate;
};

TEST_F(AddAssetTest, DuplicateTestUsesJsonValueEquality) {
  // Numbers and booleans compare by numeric value, so 1 equals 1.0 and true, and 0 equals false,
  // but null equals just null. Arrays compare in order, objects without regard to member order.
  // NaN is not equal to itself, so it can be registered twice.
  const IdCase cases[] = {
      {R"("a")", R"("a")", true},   {R"("a")", R"("A")", false},
      {R"("a")", R"("a ")", false}, {R"("7")", "7", false},
      {"1", "1.0", true},           {"1", "true", true},
      {"0", "false", true},         {"null", "null", true},
      {"null", "false", false},     {"[1,2]", "[1.0,2]", true},
      {"[1,2]", "[2,1]", false},    {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {"NaN", "NaN", false},        {"\"\xC3\xA9\"", "\"e\xCC\x81\"", false},  // no normalisation
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " vs " + c.posted);
    // The id under test sits in the second record, behind one that matches none of the posted ids,
    // so the search has to go past the first.
    const std::string catalogue =
        std::string(R"({"assets":[{"id":"first"},{"id":)") + c.stored + "}]}";
    // Written again for each pair, since an accepted record from the pass before would still be in
    // the file.
    WriteCatalogue(catalogue);
    studio::Response response = Register(std::string(R"({"id":)") + c.posted + "}");
    if (c.duplicate) {
      EXPECT_THAT(response, IsErrorEnvelope(400, "Asset ID already exists"));
      EXPECT_EQ(Catalogue(), catalogue);
    } else {
      EXPECT_EQ(response.status, 200);
      // An accepted record changes the layout of the file, so it is parsed again rather than
      // compared as text.
      const studio::json::Value stored = Json(Catalogue());
      const auto& assets = stored.find("assets")->as_array();
      // Two stored records and the new one; stopping here on a mismatch keeps assets[2] below
      // within bounds.
      ASSERT_EQ(assets.size(), 3u);
      // The record is compared as text because NaN would fail a comparison by value. The posted id
      // passes through the reader and writer too, so both sides have the same form.
      EXPECT_EQ(WriteCompact(assets[2]),
                std::string(R"({"id":)") + WriteCompact(Json(c.posted)) + "}");
    }
  }
}

// One refused registration. In the table, 500 goes with a catalogue that cannot be used, and 400
// with a posted record that is unfit or whose id is taken.
struct Refusal {
  std::string name;
  std::string catalogue;
  std::string body;
  int status;
  std::string message_part;  // found in the "error" text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public AddAssetTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, AnswersTheErrorAndLeavesTheFileByteIdentical) {
  const Refusal& r = GetParam();
  WriteCatalogue(r.catalogue);
  studio::Response response = Register(r.body);
  EXPECT_THAT(response, IsErrorEnvelope(r.status, HasSubstr(r.message_part)));
  // Several catalogues in the table are broken or oddly spaced, so they are compared as bytes and
  // not parsed.
  EXPECT_EQ(Catalogue(), r.catalogue);
  // No temporary is left; the lock file is there when the refusal came
  // after the lock was taken.
  std::vector<std::string> names = EntryNames(dir_ / "static");
  // Erasing a name that is absent does nothing, so the check below holds for refusals before and
  // after the lock is taken.
  std::erase(names, std::string(studio::storage::kLockFileName));
  EXPECT_EQ(names, std::vector<std::string>{"assets.json"});
}

// The last case nests 998 arrays in a record, in the "assets" array, in the catalogue object: 1001
// levels once stored. The body alone has 999 and still parses in Register, so the refusal comes
// from the handler. The names become parts of test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Registration, RefusalTest,
    testing::Values(
        Refusal{"DuplicateOfTheLastRecord", "{\"assets\": [{\"id\": \"a\"}, {\"id\": \"b\"}]}\n",
                R"({"id":"b"})", 400, "Asset ID already exists"},
        // The search stops at the match and never reaches the broken record.
        Refusal{"DuplicateBeforeARecordWithoutId", R"({"assets":[{"id":"a"},{"x":1}]})",
                R"({"id":"a"})", 400, "Asset ID already exists"},
        Refusal{"EmptyFile", "", R"({"id":"a"})", 500,
                studio_test::NativePath("static/assets.json")},
        Refusal{"NotJson", R"({"assets": [)", R"({"id":"a"})", 500,
                studio_test::NativePath("static/assets.json")},
        Refusal{"ByteOrderMark", "\xEF\xBB\xBF{\"assets\":[]}", R"({"id":"a"})", 500,
                "byte-order mark"},
        Refusal{"NotUtf8", "{\"assets\":[\"\xFF\"]}", R"({"id":"a"})", 500,
                studio_test::NativePath("static/assets.json")},
        Refusal{"TopLevelArray", "[]", R"({"id":"a"})", 500, "not an object"},
        Refusal{"NoAssetsMember", R"({"categories":[]})", R"({"id":"a"})", 500, "\"assets\""},
        Refusal{"AssetsNotAnArray", R"({"assets":{}})", R"({"id":"a"})", 500, "\"assets\""},
        Refusal{"StoredRecordWithoutId", R"({"assets":[{"x":1}]})", R"({"id":"a"})", 500, "\"id\""},
        Refusal{"StoredRecordNotAnObject", R"({"assets":["a"]})", R"({"id":"a"})", 500,
                "not an object"},
        // Stored, these would break every later registration.
        Refusal{"BodyWithoutId", R"({"assets":[]})", R"({"label":"x"})", 400,
                "Invalid asset definition"},
        Refusal{"BodyNotAnObject", R"({"assets":[]})", R"([{"id":"a"}])", 400,
                "Invalid asset definition"},
        Refusal{"BodyIsText", R"({"assets":[]})", R"("id")", 400, "Invalid asset definition"},
        // One level deeper, once in the catalogue, than the reader accepts.
        Refusal{"BodyTooDeep", R"({"assets":[]})", R"({"id":"d","x":)" + NestedArrays(998) + "}",
                400, "Invalid asset definition"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// What a reader that let a leading zero through beside an out-of-range
// float made of {"id":"q","n":[1e999,0111...]}: stored, the catalogue would
// no longer read.
TEST_F(AddAssetTest, RecordWithANumberThatWouldNotReadBackIsRefused) {
  const std::string catalogue = R"({"assets": [], "categories": []})";
  WriteCatalogue(catalogue);
  // Built member by member, because JSON text with a leading zero is not valid and could not be
  // passed through Json.
  studio::json::Object record;
  record.append("id", "q");
  // An infinity next to an integer of 321 digits that begins with a zero.
  record.append("n", studio::json::Array{std::numeric_limits<double>::infinity(),
                                         studio::json::BigInteger{"0" + std::string(320, '1')}});
  studio::Request request;
  request.set_json(studio::json::Value(std::move(record)));
  studio::Response response = Call("add_asset_definition", request);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(WriteCompact(response.body), R"({"error":"Invalid asset definition"})");
  EXPECT_EQ(Catalogue(), catalogue);
  // Not even the lock file is there, so this refusal comes before the lock is taken.
  EXPECT_EQ(EntryNames(dir_ / "static"), std::vector<std::string>{"assets.json"});
}

TEST_F(AddAssetTest, DeepestStorableRecordReadsBack) {
  // The catalogue object, its "assets" array and the record itself add three levels around the
  // nested arrays, hence the 3 taken off the limit.
  const std::string body = R"({"id":"d","x":)" + NestedArrays(studio::json::kMaxDepth - 3) + "}";
  EXPECT_EQ(Register(body).status, 200);
  auto reread = studio::json::Parse(Catalogue());
  ASSERT_THAT(reread, IsOk());
  // Exactly at the limit, so this is the boundary whose other side is the BodyTooDeep case above.
  EXPECT_EQ(studio::json::NestingDepth(*reread), studio::json::kMaxDepth);
}

#ifndef _WIN32
// A catalogue the host may not write is refused as writing it would be,
// although its folder would let a new one be renamed over it; it keeps its
// content and mode.
TEST_F(AddAssetTest, ReadOnlyCatalogueIsRefusedAndKept) {
  WriteCatalogue(R"({"assets": [], "categories": []})");
  // Both folders are opened to everyone, so that the mode of the catalogue is the one thing left
  // to stop the write.
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(dir_ / "static", fs::perms::all);
  fs::permissions(catalogue_,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Loaded while still root: the build folder may be closed to others.
  (void)studio_test::Module();
  // The lambda ends the lifetime of `user` with the call, so the checks below no longer run under
  // it.
  studio::Response response = [&] {
    studio_test::AsUnprivilegedUser user;
    return Register(R"({"id": "a"})");
  }();
  EXPECT_THAT(response, IsErrorEnvelope(500, studio_test::NativePath("static/assets.json") +
                                                 ": Permission denied"));
  EXPECT_EQ(Catalogue(), R"({"assets": [], "categories": []})");
  EXPECT_EQ(fs::status(catalogue_).permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
#endif

TEST_F(AddAssetTest, CatalogueIsAFolder) {
  fs::create_directory(catalogue_);
  studio::Response response = Register(R"({"id":"a"})");
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(WriteCompact(response.body).find("Is a directory"), std::string::npos)
      << WriteCompact(response.body);
  // A rename over the path or a removal would show here; the folder has to remain, and remain
  // empty.
  EXPECT_TRUE(fs::is_directory(catalogue_));
  EXPECT_TRUE(fs::is_empty(catalogue_));
}

// Uses no fixture, because SetUp of AddAssetTest would create the very folder that has to be
// missing.
TEST(AddAssetStaticTest, WithoutStaticFolderFailsAndCreatesNothing) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  studio::Request request;
  request.set_json(Json(R"({"id":"a"})"));
  studio::Response response = Call("add_asset_definition", request);
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(WriteCompact(response.body).find("static"), std::string::npos)
      << WriteCompact(response.body);
  // Neither the folder nor a lock file or a catalogue may appear as a side effect of the failure.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The handler does not turn these into its own "Invalid asset definition" answer: the error leaves
// it with status and message unchanged, seen here as `escaped`.
TEST_F(AddAssetTest, BodyTheHostCouldNotSupplyIsTheHostsAnswer) {
  for (const studio::BodyError& error :
       {studio::BodyError{415, "Unsupported Media Type"},
        studio::BodyError{400, "Failed to decode JSON object: x"}}) {
    studio::Request request;
    request.set_json_error(error);
    studio::Response response = Call("add_asset_definition", request);
    ASSERT_TRUE(response.escaped.has_value());
    EXPECT_EQ(response.escaped->status, error.status);
    EXPECT_EQ(response.escaped->message, error.message);
  }
  // The folder has no lock file either, so the body is asked for before the lock is taken.
  EXPECT_TRUE(fs::is_empty(dir_ / "static"));
}

}  // namespace
