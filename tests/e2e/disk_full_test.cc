// studio-host when writes fail for want of space: registrations, uploads
// and pack saves answer their failure responses, the old documents stay
// whole, no temporary file is left, and all works again once space returns.
//
// Two ways to run out: a file-size limit on the running host (RLIMIT_FSIZE,
// which needs no privilege; writes past it fail with EFBIG), and, where the
// test may mount file systems, a small tmpfs filled up (ENOSPC).

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::ListTree;
using studio_test::PostMultipart;
using studio_test::TempDir;
using studio_test::WriteFile;

// Every write below is larger than this; the library's documents are not.
constexpr std::size_t kRoom = 48 * 1024;
const std::string kBig(96 * 1024, 'b');

class DiskFullTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    if (UseTmpfs()) {
      root_ = tmp_ / "mount";
      fs::create_directories(root_);
      if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=512k") != 0) {
        GTEST_SKIP() << "no right to mount a tmpfs here";
      }
      mounted_ = true;
    }
    lib_ = root_ / "lib";
    WriteFile(lib_ / "static/assets.json", R"({"assets":[{"id":"old"}],"categories":[]})");
    WriteFile(lib_ / "static/assets/icon.png", "old icon");
    WriteFile(lib_ / "static/assets/packs/p/a.png", "old image");
    WriteFile(lib_ / "static/assets/packs/p/package.json", R"({"id":"p","assets":[]})");
    host_ = HostProcess::Start(lib_, {"--threads", "2"});
  }
  void TearDown() override {
    host_.reset();
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  bool UseTmpfs() const { return GetParam(); }

  // Leaves less room than any of the writes needs.
  void TakeSpace() {
    if (!UseTmpfs()) {
      SetFileSizeLimit(kRoom);
      return;
    }
    std::ofstream filler(root_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
      if (fs::space(root_).available < kRoom) break;
    }
  }
  void GiveSpaceBack() {
    if (UseTmpfs()) {
      fs::remove(root_ / "filler");
    } else {
      SetFileSizeLimit(RLIM_INFINITY);
    }
  }
  // The soft limit of the running host; the hard limit stays unlimited, so
  // the host could raise it again itself.
  void SetFileSizeLimit(rlim_t soft) {
    const rlimit limit{soft, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(host_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  }

  studio_test::HttpResponse Register(const std::string& id) {
    return Http(host_->port(), "POST", "/api/studio/add", {{"Content-Type", "application/json"}},
                R"({"id":")" + id + R"(","label":")" + kBig + R"("})");
  }
  studio_test::HttpResponse Upload() {
    return PostMultipart(host_->port(), "/api/studio/upload", {{"file", kBig, "icon.png"}});
  }
  studio_test::HttpResponse SaveSvg() {
    return PostMultipart(
        host_->port(), "/api/studio/save-pack",
        {{"packId", "p"},
         {"assets", R"([{"id":"a"},{"id":"s","choice":"svg","svgData":")" + kBig + R"("}])"}});
  }
  studio_test::HttpResponse SaveUpload() {
    return PostMultipart(
        host_->port(), "/api/studio/save-pack",
        {{"packId", "p"}, {"assets", R"([{"id":"a"}])"}, {"file_a", kBig, "a.png"}});
  }

  TempDir tmp_;
  fs::path root_;
  fs::path lib_;
  bool mounted_ = false;
  std::unique_ptr<HostProcess> host_;
};

TEST_P(DiskFullTest, WritesFailCleanlyAndWorkAgainWhenSpaceReturns) {
  const auto before = ListTree(lib_);
  TakeSpace();

  auto add = Register("new");
  EXPECT_EQ(add.status, 500);
  EXPECT_TRUE(add.json().find("error") != nullptr) << add.body;
  auto upload = Upload();
  EXPECT_EQ(upload.status, 500);
  EXPECT_EQ(upload.body, R"({"error":"Internal Server Error"})");
  for (auto save : {SaveSvg(), SaveUpload()}) {
    EXPECT_EQ(save.status, 500);
    EXPECT_EQ(WriteCompact(*save.json().find("success")), "false") << save.body;
  }
  // Everything as it was, with no temporary file beside any document.
  EXPECT_EQ(ListTree(lib_), before);
  EXPECT_EQ(Http(host_->port(), "GET", "/api/studio/load-pack/p").status, 200);

  GiveSpaceBack();
  EXPECT_EQ(Register("new").status, 200);
  EXPECT_EQ(Upload().status, 200);
  EXPECT_EQ(SaveSvg().status, 200);
  EXPECT_EQ(SaveUpload().status, 200);
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/icon.png"), kBig);
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/packs/p/a.png"), kBig);
  auto listing = Http(host_->port(), "GET", "/assets").json();
  EXPECT_EQ(listing.find("assets")->as_array().size(), 3u);  // old, new and the pack's a
}

// A save whose first image fits and whose second does not changes no
// file: not the images before the failure, not the manifest, no folder of
// a new pack, no image its manifest does not name.
TEST_P(DiskFullTest, AFailedSaveChangesNoFile) {
  const auto save = [&](const std::string& pack, const std::vector<studio_test::FormPart>& images) {
    std::string assets = "[";
    std::vector<studio_test::FormPart> parts = {{"packId", pack}};
    for (const auto& image : images) {
      const std::string id = image.name.substr(5);  // file_<id>
      assets += (assets.size() > 1 ? "," : "") + std::string(R"({"id":")") + id + "\"}";
      parts.push_back(image);
    }
    parts.push_back({"assets", assets + "]"});
    return PostMultipart(host_->port(), "/api/studio/save-pack", parts);
  };
  ASSERT_EQ(save("np", {{"file_r", "r v1", "r.png"}, {"file_s", "s v1", "s.png"}}).status, 200);
  const auto before = ListTree(lib_);
  TakeSpace();
  for (const auto& [pack, images] :
       std::vector<std::pair<std::string, std::vector<studio_test::FormPart>>>{
           {"np", {{"file_r", "r v2", "r.png"}, {"file_s", kBig, "s.png"}}},
           {"np", {{"file_extra", "extra", "extra.png"}, {"file_s", kBig, "s.png"}}},
           {"new-pack", {{"file_x", "x", "x.png"}, {"file_y", kBig, "y.png"}}}}) {
    SCOPED_TRACE(pack + " " + images.front().name);
    auto saved = save(pack, images);
    EXPECT_EQ(saved.status, 500) << saved.body;
    EXPECT_EQ(ListTree(lib_), before);
  }
  GiveSpaceBack();
  EXPECT_EQ(save("np", {{"file_r", "r v2", "r.png"}, {"file_s", kBig, "s.png"}}).status, 200);
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/packs/np/s.png"), kBig);
}

INSTANTIATE_TEST_SUITE_P(Space, DiskFullTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "FilledTmpfs" : "FileSizeLimit";
                         });

}  // namespace
