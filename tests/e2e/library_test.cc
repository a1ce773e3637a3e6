// The route group "library" through studio-host over HTTP: records read and
// edited with their entity tags, packs removed, exported and imported, the
// trash listed and restored from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zips.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::Http;
using studio_test::IsHttpError;
using studio_test::ReadFile;
using studio_test::WriteFile;
using testing::HasSubstr;

// The base class has the same name and must be written with its namespace. SetUp runs for each
// test, so each gets a newly copied sample and a new host; the copy comes first, so the host
// starts on a filled library.
class LibraryHostTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    CopySampleLibrary();
    Start();
  }
  studio_test::HttpResponse Patch(const std::string& target, const std::string& body,
                                  studio_test::Headers headers = {}) {
    // Added to whatever the caller passes, so callers give only their conditional headers. A test
    // that needs another content type has to call Http itself.
    headers.emplace_back("Content-Type", "application/merge-patch+json");
    return Http(port(), "PATCH", target, headers, body);
  }
};

TEST_F(LibraryHostTest, RecordsCarryTheirTagAndEditsAreConditionalOnIt) {
  const studio_test::HttpResponse got = Get("/api/library/assets/box");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(WriteCompact(*got.json().find("id")), "\"box\"");
  const std::string tag = got.header("etag");
  ASSERT_FALSE(tag.empty());
  // The tag that is still current answers 304, so an unchanged record is not sent again.
  EXPECT_EQ(Get("/api/library/assets/box", {{"If-None-Match", tag}}).status, 304);

  const studio_test::HttpResponse edited =
      Patch("/api/library/assets/box", R"({"label": "Crate"})", {{"If-Match", tag}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(WriteCompact(*edited.json().find("label")), "\"Crate\"");
  // The edit's own answer carries the new tag, which lets a client go on editing without reading
  // the record again; the next GET must agree with it.
  const std::string new_tag = edited.header("etag");
  EXPECT_NE(new_tag, tag);
  EXPECT_EQ(Get("/api/library/assets/box").header("etag"), new_tag);
  // The first tag is stale now.
  EXPECT_THAT(Patch("/api/library/assets/box", R"({"label": "Bin"})", {{"If-Match", tag}}),
              IsHttpError(412, "Precondition Failed"));
  // This edit names no tag and still gets as far as the check of its members: an unknown one is
  // refused by name, not ignored.
  EXPECT_THAT(Patch("/api/library/assets/box", R"({"labl": "Bin"})"),
              IsHttpError(400, HasSubstr("\"labl\" cannot be changed")));
  EXPECT_THAT(
      Http(port(), "PATCH", "/api/library/assets/box", {{"Content-Type", "text/plain"}}, "{}"),
      IsHttpError(415, "Unsupported Media Type"));
  EXPECT_THAT(Get("/api/library/assets/nothing"), IsHttpError(404, "Not Found"));
  // The file holds the first edit, and the refused "Bin" edits have not replaced it.
  EXPECT_THAT(ReadFile(lib_ / "static/assets.json"), HasSubstr("\"label\": \"Crate\""));
}

TEST_F(LibraryHostTest, PacksTravelAsZipFiles) {
  // The client offers gzip, yet the zip must come without a content encoding, as its bytes are the
  // file itself.
  const studio_test::HttpResponse exported =
      Get("/api/library/packs/flow-kit/export", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.header("content-type"), "application/zip");
  EXPECT_EQ(exported.header("content-disposition"), "attachment; filename=\"flow-kit.zip\"");
  EXPECT_EQ(exported.header("content-encoding"), "");
  const std::vector<studio_test::ZipEntry> entries = studio_test::ReadZip(exported.body);
  ASSERT_FALSE(entries.empty());
  // The manifest is the first entry and is the library's file byte for byte.
  EXPECT_EQ(entries[0].bytes, ReadFile(lib_ / "static/assets/packs/flow-kit/package.json"));

  // The zip's manifest still says flow-kit; the packId field gives the import its own id, so that
  // it can stand beside the pack it came from.
  const studio_test::HttpResponse imported = studio_test::PostMultipart(
      port(), "/api/library/packs/import",
      {{"packId", "flow-copy"}, {"file", exported.body, "flow-kit.zip"}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.body, R"({"success":true,"id":"flow-copy"})");
  EXPECT_THAT(Get("/assets").body, HasSubstr("\"pack_id\":\"flow-copy\""));

  // A hostile file is refused before anything is written.
  const std::string hostile =
      studio_test::MakeZip({{"package.json", R"({"id": "evil"})"}, {"x.svg", "1"}, {"X.SVG", "2"}});
  // x.svg and X.SVG differ only in case and would be one file on a case-insensitive file system.
  // No packId is sent, so the folder to look for is the manifest's id, evil.
  EXPECT_THAT(studio_test::PostMultipart(port(), "/api/library/packs/import",
                                         {{"file", hostile, "evil.zip"}}),
              IsHttpError(400, HasSubstr("clashes")));
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/packs/evil"));
  EXPECT_THAT(Get("/api/library/packs/nothing/export"), IsHttpError(404, "Not Found"));
}

// An export goes out from a file of its own: a pack larger than the answer
// budget goes whole, the host holds a piece of it at a time, and no file
// stays behind, whether the zip was sent or only its head.
TEST_F(LibraryHostTest, ExportsOfAnySizeGoWholeAndLeaveNoFile) {
  const studio_test::TempDir temp;
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  // A process gets its environment when it starts, so the host from SetUp would not see TMPDIR and
  // a second one is started. The variable is removed again at once, so the test's own later
  // temporary files do not go there.
  Start();
  ::unsetenv("TMPDIR");
  // Three images make 72 MiB, while two would stay under the budget with 48 MiB.
  constexpr std::size_t kImage = 24u << 20;  // three: over the 64 MiB budget of answers
  // Random bytes hardly compress, so the zip stays over the budget however it is packed; the fixed
  // seed gives the same bytes in each run.
  std::mt19937 random(3);
  std::string bytes(kImage, '\0');
  std::string manifest = R"({"id": "big", "assets": [)";
  for (int i = 0; i < 3; ++i) {
    // The buffer is reused, so after the loop it holds the last image, i2.png, which the check of
    // the fourth entry relies on.
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string name = "i" + std::to_string(i) + ".png";
    WriteFile(lib_ / "static/assets/packs/big" / name, bytes);
    manifest += std::string(i ? "," : "") + R"({"id": ")" + name + R"(", "views": {"icon": ")" +
                name + R"("}})";
  }
  // Written straight to disk while the host runs; the export must find the pack without a restart.
  WriteFile(lib_ / "static/assets/packs/big/package.json", manifest + "]}");
  const long before_kb = studio_test::ProcStatusKb(host_->pid(), "VmRSS");

  const studio_test::HttpResponse exported = Get("/api/library/packs/big/export");
  // Only the start of the body is printed, as it may be a zip of some 72 MiB.
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 200);
  EXPECT_EQ(exported.header("content-length"), std::to_string(exported.body.size()));
  const std::vector<studio_test::ZipEntry> entries = studio_test::ReadZip(exported.body);
  // The manifest and three images, in the manifest's order, so index 3 is i2.png.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].bytes, bytes);
  // HEAD must announce the length of the full zip and send none of it. The folder is examined only
  // after this request, so a file left by either request would show.
  const studio_test::HttpResponse head =
      Http(port(), "HEAD", "/api/library/packs/big/export", {}, "");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(exported.body.size()));
  EXPECT_EQ(head.body, "");
  if (!studio_test::Tested().windows) {
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      // The fixture keeps the host's output there too.
      EXPECT_THAT(entry.path().filename().string(), testing::StartsWith("studio-host-"));
    }
    // Sanitizers add much memory of their own, which would drown the measurement. VmHWM is the
    // peak and before_kb the resident size before the export; the allowed growth of 32 MiB is less
    // than half the zip, so holding it whole would fail.
    if (!studio_test::kSanitized) {
      EXPECT_LT(studio_test::ProcStatusKb(host_->pid(), "VmHWM") - before_kb, 32 * 1024)
          << "peak resident memory grew by so many kB";
    }
  }
}

TEST_F(LibraryHostTest, RemovalsGoToTheTrashAndComeBack) {
  const std::string tag = Get("/api/library/assets/box").header("etag");
  // A tag that does not match removes nothing: the next request still finds the record under its
  // true tag.
  EXPECT_THAT(Http(port(), "DELETE", "/api/library/assets/box", {{"If-Match", "\"0-0\""}}),
              IsHttpError(412, "Precondition Failed"));
  const studio_test::HttpResponse removed =
      Http(port(), "DELETE", "/api/library/assets/box", {{"If-Match", tag}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  // The trash entry has an id of its own, apart from the record's, and the restores below go by
  // it.
  const std::string entry = removed.json().find("entry")->as_string();
  EXPECT_THAT(Get("/assets").body, testing::Not(HasSubstr("\"id\":\"box\"")));
  EXPECT_THAT(Get("/api/library/assets/box"), IsHttpError(404, "Not Found"));
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/box.svg"));

  // Without If-Match the removal is unconditional.
  const studio_test::HttpResponse pack = Http(port(), "DELETE", "/api/library/packs/network-kit");
  ASSERT_EQ(pack.status, 200) << pack.body;
  const studio_test::HttpResponse trash = Get("/api/library/trash");
  ASSERT_EQ(trash.status, 200);
  const studio::json::Value listed = trash.json();
  ASSERT_EQ(listed.as_array().size(), 2u);
  // The newest removal comes first: the pack, removed second, is at index 0 and the box at index
  // 1.
  EXPECT_EQ(WriteCompact(*listed.as_array()[0].find("what")), "\"network-kit\"");
  EXPECT_EQ(listed.as_array()[1].find("id")->as_string(), entry);

  // An id taken meanwhile: the restore is refused and changes nothing.
  ASSERT_EQ(Post("/api/studio/add", "application/json", R"({"id": "box"})").status, 200);
  const studio_test::HttpResponse refused =
      Post("/api/library/trash/" + entry + "/restore", "application/json", "");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"Conflict","clashes":[{"kind":"id","name":"box"}]})");
  // Removing the newcomer frees the id and puts a second box in the trash. The restore still names
  // the first entry, and the label "Box" below proves that the original came back, as the newcomer
  // was added without a label.
  ASSERT_EQ(Http(port(), "DELETE", "/api/library/assets/box").status, 200);
  const studio_test::HttpResponse restored =
      Post("/api/library/trash/" + entry + "/restore", "application/json", "");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(WriteCompact(*Get("/api/library/assets/box").json().find("label")), "\"Box\"");
  EXPECT_TRUE(fs::exists(lib_ / "static/assets/box.svg"));
  EXPECT_EQ(Http(port(), "OPTIONS", "/api/library/assets/box").header("allow"),
            "DELETE, GET, HEAD, OPTIONS, PATCH");
}

}  // namespace
