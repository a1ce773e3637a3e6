// Saving and loading packs through studio-host over HTTP, with forms as
// real clients post them.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/pack_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trash_check.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::FormPart;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::IsHttpError;
using studio_test::PostMultipart;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;
using testing::HasSubstr;

constexpr char kSave[] = "/api/studio/save-pack";
// Covers three cases at once: an id with a label, the same id again, which is saved as box_1, and
// an asset whose image comes as SVG text in the form instead of as an uploaded file.
constexpr char kPackAssets[] =
    R"([{"id":"box","label":"Box"},{"id":"box"},{"id":"star","choice":"svg","svgData":"<svg/>"}])";

// Gives each test a library whose listing holds one asset, b1, and leaves the start of the host to
// the test, since some need other arguments. The helpers read host_, so Start() must come before
// them, except for Manifest, which just reads the disk.
class PackHostTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[{"id":"b1"}],"categories":[]})");
  }
  studio_test::HttpResponse Load(const std::string& pack_id) {
    // The id goes into the path as it is, so a caller that wants special characters must pass them
    // percent-encoded.
    return Http(host_->port(), "GET", "/api/studio/load-pack/" + pack_id);
  }
  studio_test::HttpResponse PostUrlEncoded(
      const std::vector<std::pair<std::string, std::string>>& fields) {
    // Takes the fields as pairs and encodes them into the body, the way a plain HTML form without
    // files is posted.
    return Http(host_->port(), "POST", kSave,
                {{"Content-Type", "application/x-www-form-urlencoded"}},
                studio_test::UrlEncodedBody(fields));
  }
  // Returns the saved package.json from the disk, for comparison with what the host answers.
  std::string Manifest(const std::string& static_folder, const std::string& pack_id) {
    return ReadFile(lib_ / static_folder / "assets/packs" / pack_id / "package.json");
  }
};

TEST_F(PackHostTest, MultipartSaveIsListedAndLoadsBack) {
  Start();
  // A part with a third value is a file upload with that file name. The image is the PNG
  // signature, which holds CR LF, a control byte and a byte above 0x7F, so a form reader that
  // treats parts as text or splits at line ends would damage it.
  auto saved = PostMultipart(host_->port(), kSave,
                             {{"packId", "shapes"},
                              {"packName", "Shapes"},
                              {"vendor", "Acme"},
                              {"assets", kPackAssets},
                              {"file_box", "\x89PNG\r\n\x1A\n", "box.png"}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, R"({"success":true,"message":"Package \"Shapes\" saved successfully!"})");
  // The second "box" was renamed, and the uploaded file_box is found under the new name box_1.png.
  EXPECT_EQ(ReadFile(lib_ / "static/assets/packs/shapes/box_1.png"), "\x89PNG\r\n\x1A\n");

  // The listing puts b1 from assets.json first and the pack's assets after it. Labels that were
  // not given fall back to the id as posted, so box_1 is labelled "box". File names gain the
  // pack's folder, as in packs/shapes/star.svg.
  EXPECT_EQ(
      Http(host_->port(), "GET", "/assets").body,
      R"({"assets":[{"id":"b1"},)"
      R"({"id":"box","label":"Box","category":"Other","views":{"icon":"packs/shapes/box.png",)"
      R"("front":"packs/shapes/box.png"},"pack_id":"shapes"},)"
      R"({"id":"box_1","label":"box","category":"Other","views":{"icon":"packs/shapes/box_1.png",)"
      R"("front":"packs/shapes/box_1.png"},"pack_id":"shapes"},)"
      R"({"id":"star","label":"star","category":"Other","views":{"icon":"packs/shapes/star.svg",)"
      R"("front":"packs/shapes/star.svg"},"pack_id":"shapes"}],)"
      R"("categories":[],"packs":[{"id":"shapes","name":"Shapes","vendor":"Acme"}]})");
  auto loaded = Load("shapes");
  EXPECT_EQ(loaded.status, 200);
  // The load answer wraps the saved manifest unchanged apart from whitespace, so comparing it with
  // the compacted file also checks the order of the members.
  EXPECT_EQ(loaded.body, R"({"success":true,"data":)" +
                             WriteCompact(studio_test::Json(Manifest("static", "shapes"))) + "}");
}

TEST_F(PackHostTest, UrlEncodedSaveLoadsBack) {
  Start();
  // packName is left out and falls back to the id "u", while an empty vendor stays empty. The SVG
  // holds &, = and quotes and the id holds a space, all of which must survive the encoding; the
  // space even stays in the file name.
  auto saved =
      PostUrlEncoded({{"packId", "u"},
                      {"vendor", ""},
                      {"assets", R"([{"id":"s 1","choice":"svg","svgData":"<svg a=\"1&2\"/>"}])"}});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(ReadFile(lib_ / "static/assets/packs/u/s 1.svg"), R"(<svg a="1&2"/>)");
  EXPECT_EQ(
      Load("u").body,
      R"({"success":true,"data":{"id":"u","name":"u","vendor":"","version":"1.0.0","assets":[)"
      R"({"id":"s 1","label":"s 1","category":"Other","views":{"icon":"s 1.svg","front":"s 1.svg"}}]}})");
  // Form fields come from the body only, never from the query string.
  auto query_only = Http(host_->port(), "POST", std::string(kSave) + "?packId=q&assets=%5B%5D");
  EXPECT_EQ(query_only.status, 400);
  EXPECT_EQ(query_only.body, R"({"success":false,"message":"Missing packId or assets data"})");
}

// A form posted by curl -F, chunked and with "Expect: 100-continue" (the
// host sends no 100 Continue, so curl waits a second before the body), and
// file inputs left empty as browsers and curl post them (filename="").
TEST_F(PackHostTest, CurlAndBrowserFormsWork) {
  Start();
  WriteFile(lib_ / "upload.png", "CURL-PNG");
  const std::string url = "http://127.0.0.1:" + std::to_string(host_->port()) + kSave;
  // --max-time 20 leaves ample room for the one-second wait, yet ends a stuck transfer. For file_b
  // curl sends an empty file with an empty name, which is how a file input with nothing chosen
  // looks.
  auto curl = studio_test::RunProgram(
      "curl", lib_.path(),
      {"-sS", "--max-time", "20", "-F", "packId=c", "-F", R"(assets=[{"id":"a"},{"id":"b"}])", "-F",
       "file_a=@upload.png", "-F", "file_b=@/dev/null;filename=", url});
  EXPECT_EQ(curl.exit_status, 0) << curl.err;
  EXPECT_EQ(curl.out, R"({"success":true,"message":"Package \"c\" saved successfully!"})");
  EXPECT_EQ(ReadFile(lib_ / "static/assets/packs/c/a.png"), "CURL-PNG");
  // Asset b was saved without an image, so no empty b.png may appear.
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/packs/c/b.png"));

  // Saved again from a browser with no file chosen: the image stays.
  auto browser = PostMultipart(
      host_->port(), kSave, {{"packId", "c"}, {"assets", R"([{"id":"a"}])"}, {"file_a", "", ""}});
  EXPECT_EQ(browser.status, 200) << browser.body;
  EXPECT_EQ(ReadFile(lib_ / "static/assets/packs/c/a.png"), "CURL-PNG");
  // The second save listed just "a", and the manifest now holds 1 asset where it held 2: saving
  // replaces the list and does not merge it.
  EXPECT_EQ(Load("c").json().find("data")->find("assets")->as_array().size(), 1u);
}

TEST_F(PackHostTest, MalformedFormsAreRefusedByTheHostAndWriteNothing) {
  Start();
  const std::string body = studio_test::MultipartBody(
      {{"packId", "m"}, {"assets", R"([{"id":"a"}])"}, {"file_a", "A", "a.png"}});
  // Three ways to break one good form: the last 12 bytes cut off, so that the closing boundary is
  // incomplete; a boundary in the header that does not occur in the body; and no boundary at all.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {studio_test::MultipartContentType(), body.substr(0, body.size() - 12)},
      {"multipart/form-data; boundary=another", body},
      {"multipart/form-data", body},
  };
  for (const auto& [type, text] : bodies) {
    auto response = Http(host_->port(), "POST", kSave, {{"Content-Type", type}}, text);
    EXPECT_THAT(response, IsHttpError(400, HasSubstr("multipart body"))) << type;
  }
  // The first form already holds a packId and assets before the cut, so this checks that nothing
  // is saved until the whole body has been read and accepted.
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/packs"));
}

TEST_F(PackHostTest, RoutesAndRefusals) {
  Start();
  EXPECT_EQ(Http(host_->port(), "GET", kSave).status, 405);
  // A POST without body or content type is no malformed form: it reaches the handler, which finds
  // no fields and answers in its own format.
  EXPECT_EQ(Http(host_->port(), "POST", kSave).body,
            R"({"success":false,"message":"Missing packId or assets data"})");
  // Planted where assets/packs/../package.json would lead. If the id "%2E%2E" were decoded and
  // followed, the answer would be this file instead of a 404.
  WriteFile(lib_ / "static/assets/package.json", "{}");
  // The encoded ids stay one path segment, so they match the route and get the pack handler's
  // answer. The empty id and the literal a/b further down do not match it and get the host's own
  // 404.
  for (const char* pack_id : {"%2E%2E", "a%5Cb", "a%2Fb", "missing", "%2E"}) {
    auto response = Load(pack_id);
    EXPECT_EQ(response.status, 404) << pack_id;
    EXPECT_EQ(response.body, R"({"success":false,"message":"Package not found"})") << pack_id;
  }
  EXPECT_THAT(Load(""), IsHttpError(404, "Not Found"));
  EXPECT_THAT(Load("a/b"), IsHttpError(404, "Not Found"));
  // The pack exists but its manifest starts with a UTF-8 byte-order mark, which the reader
  // refuses. That is a 500 with the cause in the message, not a "not found".
  WriteFile(lib_ / "static/assets/packs/bad/package.json", "\xEF\xBB\xBF{}");
  auto bad = Load("bad");
  EXPECT_EQ(bad.status, 500);
  EXPECT_NE(bad.json().find("message")->as_string().find("byte-order mark"), std::string::npos)
      << bad.body;
}

// With the static folder elsewhere than <cwd>/static, packs are saved and
// loaded there, while the listing keeps reading <cwd>/static.
TEST_F(PackHostTest, StaticFolderElsewhereLoadsButIsNotListed) {
  // The folder name is relative and resolves inside the library, as the path read back below
  // shows.
  Start({"--static-folder", "public"});
  auto saved = PostMultipart(
      host_->port(), kSave,
      {{"packId", "elsewhere"}, {"assets", R"([{"id":"a"}])"}, {"file_a", "A", "a.png"}});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(ReadFile(lib_ / "public/assets/packs/elsewhere/a.png"), "A");
  EXPECT_EQ(Load("elsewhere").status, 200);
  EXPECT_EQ(Http(host_->port(), "GET", "/assets").body,
            R"({"assets":[{"id":"b1"}],"categories":[],"packs":[]})");
  // SetUp wrote static/assets.json but no static/assets folder, so finding one here would mean the
  // save had also touched the default folder.
  EXPECT_FALSE(fs::exists(lib_ / "static/assets"));
}

// What a save or an upload replaces is kept in the trash, one entry each,
// as far as --trash-max-mb lets it.
TEST_F(PackHostTest, ReplacedFilesAreKeptInTheTrash) {
  fs::create_directories(lib_ / "static/assets");
  Start();
  const auto save = [&](const std::string& image) {
    return PostMultipart(
               host_->port(), kSave,
               {{"packId", "kit"}, {"assets", R"([{"id":"a"}])"}, {"file_a", image, "a.png"}})
        .status;
  };
  const auto upload = [&](const std::string& image) {
    return PostMultipart(host_->port(), "/api/studio/upload", {{"file", image, "icon.png"}}).status;
  };
  // The first save and the first upload create their files and replace nothing; the second of each
  // replaces one. That is why four requests leave two entries.
  ASSERT_EQ(save("a v1"), 200);
  ASSERT_EQ(save("a v2"), 200);
  ASSERT_EQ(upload("icon v1"), 200);
  ASSERT_EQ(upload("icon v2"), 200);
  std::map<std::string, std::string> kept;  // route and from -> bytes, over all entries
  // Fills `kept` again and returns the number of entries, so it must run before `kept` is read.
  // The count is returned separately because two entries with the same route and file would fall
  // together in the map.
  const auto trash = [&] {
    kept.clear();
    const auto entries = studio_test::KeptEntries(lib_ / "static");
    for (const auto& entry : entries) {
      for (const auto& file : entry.files) kept[entry.route + " " + file.from] = file.bytes;
    }
    return entries.size();
  };
  EXPECT_EQ(trash(), 2u);
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {"/api/studio/save-pack assets/packs/kit/a.png", "a v1"},
                      {"/api/studio/upload assets/icon.png", "icon v1"}}));
  // The trash is never served.
  EXPECT_EQ(Http(host_->port(), "GET", "/static/.trash/").status, 404);

  // With a limit of 0 the replaced "a v2" is not kept, so the count stays at 2. The save itself
  // still goes through, and the entries made earlier are not thrown away.
  Start({"--trash-max-mb", "0"});
  ASSERT_EQ(save("a v3"), 200);
  EXPECT_EQ(trash(), 2u);
  EXPECT_EQ(ReadFile(lib_ / "static/assets/packs/kit/a.png"), "a v3");
}

// Two hosts serving one library: saves of one pack through both never mix
// their images, as seen under the pack's lock while they run.
TEST_F(PackHostTest, TwoHostsSavingOnePackStayConsistent) {
  Start();
  // The second host runs on the same library folder with a port of its own, so the saves have to
  // be kept apart between processes, not just between the threads of one.
  auto second = HostProcess::Start(lib_.path());
  const int ports[] = {host_->port(), second->port()};
  std::string assets = "[";
  std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f"};
  for (const std::string& id : ids)
    assets += (assets.size() > 1 ? "," : "") + std::string(R"({"id":")") + id + "\"}";
  assets += "]";
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  // 4 clients with 8 saves each make 32 saves of one pack.
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 8; ++i) {
        // The tag is unique to one save, for example client-2-5, and goes into the vendor field
        // and all six images. A manifest whose images carry another tag therefore betrays a
        // mixture of two saves.
        const std::string tag = "client-" + std::to_string(c) + "-" + std::to_string(i);
        std::vector<FormPart> parts = {{"packId", "shared"}, {"vendor", tag}, {"assets", assets}};
        for (const std::string& id : ids) parts.push_back({"file_" + id, tag, id + ".png"});
        // Clients alternate between the hosts and start on different ones: client 0 begins with
        // the first, client 1 with the second. The counter is atomic because the four threads
        // share it.
        if (PostMultipart(ports[(c + i) % 2], kSave, parts).status != 200) ++failures;
      }
    });
  }
  std::atomic<bool> saving{true};
  // A plain int is enough: the reader thread alone writes it, and the main thread reads it after
  // the join.
  int mixed = 0;
  // A Windows host's pack lock is a named mutex, which this Linux reader
  // cannot take: there only the end state is checked.
  std::thread reader([&] {
    // A check that yields no value counts as 0 here. For a Windows host the condition is false at
    // once and the thread ends without reading.
    while (saving && !studio_test::Tested().windows)
      mixed += studio_test::ImagesFromOtherSaves(lib_ / "static/assets/packs/shared").value_or(0);
  });
  for (std::thread& client : clients) client.join();
  // Cleared once the clients are done, so the reader watches during all saves, and before the
  // reader is joined, as its loop would otherwise never end.
  saving = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mixed, 0);
  // No value_or this time: a check without a value does not equal 0, so the finished pack must be
  // readable as well as consistent.
  EXPECT_EQ(studio_test::ImagesFromOtherSaves(lib_ / "static/assets/packs/shared"), 0);
  EXPECT_EQ(Load("shared").json().find("data")->find("assets")->as_array().size(), ids.size());
}

}  // namespace
