// POST /api/studio/upload through the real module, in a temporary working
// directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routes/storage/library_layout.h"
#include "routes/storage/trash.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::EntryNames;
using studio_test::IsErrorEnvelope;
using studio_test::ReadFile;
using studio_test::ScopedCwd;
using studio_test::TempDir;

// The names in the asset folder but its lock file, which uploads take.
std::vector<std::string> Stored(const fs::path& dir) {
  std::vector<std::string> names = EntryNames(dir);
  // With the lock file dropped, tests can compare the folder with an exact list, so a stray
  // temporary file fails them too.
  std::erase(names, studio::storage::kLockFileName);
  return names;
}

// Bytes that a text-mode write or a C-string copy would change.
const std::string kImage("\x89PNG\r\n\x1a\n\0\xff\r\n", 12);

// Gives each test its own library folder and makes it the working directory, because the storage
// paths used here, such as "static", are relative. The members depend on their order: cwd_ and
// assets_ are built from dir_, and cwd_ is destroyed before the folder it points into.
class UploadTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(assets_); }

  static studio::Response Upload(const std::string& filename, const std::string& bytes = kImage) {
    studio::Request request;
    request.add_file("file", studio::UploadedFile(filename, bytes));
    return Call("upload_asset", request);
  }

  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  const fs::path assets_ = dir_ / "static/assets";
};

TEST_F(UploadTest, StoresTheFinalComponentWithTheBytesUnchanged) {
  // Both slashes count as separators on every platform, so "C:\\images\\icon.png" is stored as
  // "icon.png". The UTF-8 literals are split because "\x9C" followed by "be" would be read as one
  // longer hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"icon.png", "icon.png"},
      {"../icon.png", "icon.png"},
      {"C:\\images\\icon.png", "icon.png"},
      {"a/b\\\xC3\x9C"
       "ber Icon.PNG",
       "\xC3\x9C"
       "ber Icon.PNG"},
      {"../../.hidden", ".hidden"},
#ifndef _WIN32
      {"x/...", "..."},  // Windows drops trailing dots from names
#endif
  };
  for (const auto& [filename, stored] : cases) {
    SCOPED_TRACE(filename);
    // Three cases store "icon.png"; without a fresh folder the later ones would be replacements
    // and leave a trash folder in static, failing the last check below.
    fs::remove_all(assets_);
    fs::create_directory(assets_);
    studio::Response response = Upload(filename);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(WriteCompact(response.body), R"({"success":true,"path":")" + stored + "\"}");
    EXPECT_EQ(Stored(assets_), std::vector<std::string>{stored});
    EXPECT_EQ(ReadFile(assets_ / studio_test::Utf8Path(stored)), kImage);
  }
  // Had the directory part been honoured, "../../.hidden" would have landed here and "../icon.png"
  // in static.
  EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{"static"});
  EXPECT_EQ(EntryNames(dir_ / "static"), std::vector<std::string>{"assets"});
}

// The replaced image goes to the trash.
TEST_F(UploadTest, ASecondUploadReplacesTheFirst) {
  // The first version is longer than the second, so an overwrite in place that did not truncate
  // would leave its tail behind "v2".
  ASSERT_EQ(Upload("icon.png", "a much longer first version").status, 200);
  studio::Response response = Upload("icon.png", "v2");
  EXPECT_EQ(WriteCompact(response.body), R"({"success":true,"path":"icon.png"})");
  EXPECT_EQ(ReadFile(assets_ / "icon.png"), "v2");
  EXPECT_EQ(Stored(assets_), std::vector<std::string>{"icon.png"});
  auto trash = studio::storage::ListTrash("static");
  ASSERT_TRUE(trash.ok()) << trash.message();
  // Only the second upload displaced a file, so one entry is expected, not two.
  ASSERT_EQ(trash->size(), 1u);
  const studio::storage::TrashEntry& entry = (*trash)[0];
  EXPECT_EQ(entry.route, "/api/studio/upload");
  ASSERT_EQ(entry.files.size(), 1u);
  EXPECT_EQ(entry.files[0].from, "assets/icon.png");
  // The kept file lies in a folder named by the entry's id, under the entry's own name for it; its
  // old place, relative to static, is in `from`.
  EXPECT_EQ(ReadFile(dir_ / "static/.trash" / entry.id / entry.files[0].name),
            "a much longer first version");
}

TEST_F(UploadTest, WithoutAFileNamedFile) {
  studio::Request none;
  studio::Request other_name;
  other_name.add_file("image", studio::UploadedFile("icon.png", kImage));
  studio::Request plain_field;
  plain_field.add_form("file", "icon.png");
  // An empty request, a file under another field and a plain text field called "file" all get the
  // same answer.
  for (const studio::Request* request : {&none, &other_name, &plain_field}) {
    EXPECT_THAT(Call("upload_asset", *request), IsErrorEnvelope(400, "No file part"));
  }
  // Checked without Stored(), so not even a lock file may appear for a refused request.
  EXPECT_TRUE(fs::is_empty(assets_));
}

TEST_F(UploadTest, UnusableNamesAreRefused) {
  // The explicit lengths keep the zero bytes inside the strings. "a\0/b.png" is refused although
  // its final component "b.png" is usable, so the whole name is checked for them; the "dir\\" case
  // shows that reserved names are matched after the folder part is cut off.
  const std::string names[] = {
      "",
      ".",
      "..",
      "images/",
      "a\\",
      "x/..",
      "../",
      "\\.",
      std::string("a\0b.png", 7),
      std::string("a\0/b.png", 8),
      // Reserved for the library's own files, and too long for a name.
      ".icon.png.tmp-0123456789abcdef",
      ".studio.lock",
      ".studio.journal",
      "dir\\.icon.png.tmp-0123456789abcdef",
      std::string(256, 'n'),
#ifdef _WIN32
      // Names that Windows would not store as given.
      "...",
      "icon.png.",
      "icon.png ",
      "NUL",
      "con.png",
      "COM1",
      "a:b.png",
      "a?.png",
#endif
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    studio::Response response = Upload(name);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(WriteCompact(response.body), R"({"error":"No selected file"})");
  }
  EXPECT_TRUE(fs::is_empty(assets_));
}

TEST_F(UploadTest, StorageFailuresEscapeToTheHost) {
  // A folder in the way stays as it was.
  fs::create_directories(assets_ / "icon.png/inner");
  // A folder holding an entry cannot be replaced by a file, so the write fails after the name was
  // accepted.
  studio::Response in_the_way = Upload("icon.png");
  ASSERT_TRUE(in_the_way.escaped.has_value());
  EXPECT_EQ(in_the_way.escaped->status, 500);
  EXPECT_NE(in_the_way.escaped->message.find(studio_test::NativePath("static/assets/icon.png")),
            std::string::npos);
  // The failed upload leaves no temporary file beside the folder.
  EXPECT_EQ(Stored(assets_), std::vector<std::string>{"icon.png"});
  EXPECT_EQ(EntryNames(assets_ / "icon.png"), std::vector<std::string>{"inner"});

  // No asset folder: none is created.
  fs::remove_all(assets_);
  studio::Response no_folder = Upload("icon.png");
  ASSERT_TRUE(no_folder.escaped.has_value());
  EXPECT_EQ(no_folder.escaped->status, 500);
  // Empty means that neither the asset folder nor a trash folder was made on the way to the
  // failure.
  EXPECT_TRUE(fs::is_empty(dir_ / "static"));
}

}  // namespace
