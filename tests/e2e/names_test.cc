// Names outside ASCII through studio-host (uploads, pack ids, image names,
// help files), and the stored forms it writes byte for byte: with CR LF line
// ends when the tested host is the Windows one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HostLineEnds;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::PostMultipart;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::Utf8Path;

// Two-, three- and four-byte UTF-8 (the last a surrogate pair in UTF-16).
constexpr char kUploadName[] = "Schéma 図 🎨.png";
constexpr char kPackId[] = "café-🎨";
// The same id as kPackId with its UTF-8 bytes percent-encoded: é is C3 A9, the palette emoji is F0
// 9F 8E A8, and the hyphen stands as it is. The two constants must change together, or the load
// asks for a pack that was never saved.
constexpr char kPackIdInUrl[] = "caf%C3%A9-%F0%9F%8E%A8";
constexpr char kAssetId[] = "ñandú";

class NamesHostTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib_ / "static/assets");
    // All three files share the heading "x", so a title in the help listing that reads otherwise
    // can only have come from the file's name.
    for (const char* name : {"guide.md", "émoji_🎨.md", "日本語_ガイド.md"}) {
      studio_test::WriteFile(lib_ / "manual" / Utf8Path(name), "# x\n");
    }
    host_ = HostProcess::Start(lib_.path());
  }

  // Declared before host_ and so destroyed after it: the host is gone before its library folder
  // is.
  TempDir lib_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(NamesHostTest, UploadKeepsItsName) {
  auto response =
      PostMultipart(host_->port(), "/api/studio/upload", {{"file", "PNG", kUploadName}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string(R"({"success":true,"path":")") + kUploadName + "\"}");
  EXPECT_EQ(ReadFile(lib_ / "static/assets" / Utf8Path(kUploadName)), "PNG");
}

// The field name `file_` plus the asset's id ties an image to its asset. The image is stored as
// the id plus ".png", and the client's own name, x.png, is dropped.
TEST_F(NamesHostTest, PackIdAndImageNamesAreStoredAndLoadBack) {
  auto saved = PostMultipart(host_->port(), "/api/studio/save-pack",
                             {{"packId", kPackId},
                              {"assets", std::string(R"([{"id":")") + kAssetId + "\"}]"},
                              {std::string("file_") + kAssetId, "PNG", "x.png"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const fs::path pack = lib_ / "static/assets/packs" / Utf8Path(kPackId);
  EXPECT_EQ(ReadFile(pack / Utf8Path(std::string(kAssetId) + ".png")), "PNG");
  // The form sent only an id for the pack and for its asset, so the rest are defaults: both names
  // repeat the id, the vendor is "Unknown" and both views point at the one image. The comparison
  // also fixes the four-space indent and the lack of a final line end.
  EXPECT_EQ(ReadFile(pack / "package.json"),
            HostLineEnds("{\n"
                         "    \"id\": \"café-🎨\",\n"
                         "    \"name\": \"café-🎨\",\n"
                         "    \"vendor\": \"Unknown\",\n"
                         "    \"version\": \"1.0.0\",\n"
                         "    \"assets\": [\n"
                         "        {\n"
                         "            \"id\": \"ñandú\",\n"
                         "            \"label\": \"ñandú\",\n"
                         "            \"category\": \"Other\",\n"
                         "            \"views\": {\n"
                         "                \"icon\": \"ñandú.png\",\n"
                         "                \"front\": \"ñandú.png\"\n"
                         "            }\n"
                         "        }\n"
                         "    ]\n"
                         "}"));
  auto loaded = Http(host_->port(), "GET", std::string("/api/studio/load-pack/") + kPackIdInUrl);
  EXPECT_EQ(loaded.status, 200);
  EXPECT_EQ(loaded.json().find("data")->find("id")->as_string(), kPackId);
  auto listing = Http(host_->port(), "GET", "/assets").json();
  // The pack's file holds a bare image name, while the listing puts "packs/" and the pack id
  // before it. Index 0 is the pack's asset because this library has no catalogue of its own.
  EXPECT_EQ(listing.find("assets")->as_array().at(0).find("views")->find("icon")->as_string(),
            "packs/café-🎨/ñandú.png");
}

// No catalogue exists beforehand, so the registration has to create it, with an empty "categories"
// list. Its indent is two spaces, unlike the four of a pack's package.json.
TEST_F(NamesHostTest, RegistrationWritesTheStoredCatalogue) {
  auto added = Http(host_->port(), "POST", "/api/studio/add",
                    {{"Content-Type", "application/json"}}, R"({"id":"é","label":"Café 🎨"})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(ReadFile(lib_ / "static/assets.json"), HostLineEnds("{\n"
                                                                "  \"assets\": [\n"
                                                                "    {\n"
                                                                "      \"id\": \"é\",\n"
                                                                "      \"label\": \"Café 🎨\"\n"
                                                                "    }\n"
                                                                "  ],\n"
                                                                "  \"categories\": []\n"
                                                                "}"));
}

TEST_F(NamesHostTest, HelpFilesAreListedWithTheirTitles) {
  auto response = Http(host_->port(), "GET", "/api/help/list");
  EXPECT_EQ(response.status, 200);
  // A title is the name without its extension, with underscores as spaces and the first letter in
  // upper case, even outside ASCII: "émoji_🎨.md" gives "Émoji 🎨". The order agrees with the names'
  // UTF-8 bytes, whose first ones are 67, C3 and E6.
  EXPECT_EQ(response.body,
            R"([{"id":"guide.md","title":"Guide"},{"id":"émoji_🎨.md","title":"Émoji 🎨"},)"
            R"({"id":"日本語_ガイド.md","title":"日本語 ガイド"}])");
}

// The command line reaches the host whole: on Windows through the UTF-16
// command line, not the narrow argv of the ANSI code page.
TEST(NamesHostStartTest, StaticFolderOutsideAscii) {
  TempDir lib;
  fs::create_directories(lib.path() / Utf8Path("図書館/assets"));
  auto host = HostProcess::Start(lib.path(), {"--static-folder", "図書館"});
  // No image goes with this asset, so the save depends on the folder option alone.
  auto saved = PostMultipart(host->port(), "/api/studio/save-pack",
                             {{"packId", "p"}, {"assets", R"([{"id":"a"}])"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(fs::exists(lib.path() / Utf8Path("図書館/assets/packs/p/package.json")));
  EXPECT_EQ(Http(host->port(), "GET", "/api/studio/load-pack/p").status, 200);
}

}  // namespace
