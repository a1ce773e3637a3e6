// Pack files written and read back, and the zips an import refuses: each
// hostile archive is made here with libzip as an attacker's tool would
// make it.

#include "routes/pack_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zips.h"

namespace {

using studio::StatusCode;
using studio_service::ArchiveFile;
using studio_service::ReadArchive;
using studio_service::WriteArchiveFile;
using studio_test::IsOk;
using studio_test::MakeZip;
using studio_test::StatusIs;
using studio_test::TempDir;
using RawEntry = studio_test::ZipEntry;

// The seed is fixed, so equal sizes give equal bytes: a test can call this twice and compare the
// results without sharing a buffer. The noise hardly deflates, which keeps it clear of the
// compression-ratio limit.
std::string Random(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(PackArchiveTest, WrittenArchiveReadsBackInOrder) {
  TempDir dir;
  const std::string blank = "<svg>" + std::string(1 << 20, ' ') + "</svg>";
  studio_test::WriteFile(dir / "in/blank.svg", blank);
  // Holds the same 5000 bytes as the b.png entry below, because Random starts from the same seed
  // on each call.
  studio_test::WriteFile(dir / "in/b.png", Random(5000));
  std::vector<ArchiveFile> files = {
      {"package.json", R"({"id": "p"})"},
      {"a.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"b.png", Random(5000)},
      // Packs far tighter than an import takes when deflated: stored instead.
      {"blank.svg", blank},
      {"Ä.svg", "<svg/>"},
  };
  // Given as bytes, and the same read from files.
  std::vector<ArchiveFile> from_files = files;
  // The bytes stay empty and the third field names the file to read, while names and order match
  // the list given as bytes.
  from_files[2] = {"b.png", {}, dir / "in/b.png"};
  from_files[3] = {"blank.svg", {}, dir / "in/blank.svg"};
  // Both rounds write to the same out.zip, so the second one also covers writing over an existing
  // archive.
  for (const auto& given : {files, from_files}) {
    const std::filesystem::path zip = dir / "out.zip";
    ASSERT_THAT(WriteArchiveFile(given, zip), IsOk());
    const auto read = ReadArchive(studio_test::ReadFile(zip));
    ASSERT_THAT(read, IsOk());
    ASSERT_EQ(read->size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ((*read)[i].name, files[i].name);
      // Compared with files, not given: in the second round given holds no bytes for the two
      // entries read from disk.
      EXPECT_EQ((*read)[i].bytes, files[i].bytes) << files[i].name;
    }
  }
}

TEST(PackArchiveTest, AnArchiveThatCannotBeWrittenLeavesNothing) {
  TempDir dir;
  const std::filesystem::path zip = dir / "out.zip";
  // The first entry is good and gone.png was never created, so the failure comes from a missing
  // source file. The empty tree then shows that neither out.zip nor a partly written file stays in
  // the folder.
  EXPECT_THAT(WriteArchiveFile({{"package.json", "{}"}, {"a.png", {}, dir / "gone.png"}}, zip),
              StatusIs(StatusCode::kInternal, "cannot write a zip"));
  EXPECT_EQ(studio_test::ListTree(dir.path()).size(), 0u);
}

TEST(PackArchiveTest, OneTopFolderIsLeftOutOfTheNames) {
  const auto read = ReadArchive(
      MakeZip({{"pack/", ""}, {"pack/package.json", "{}"}, {"pack/icons/a.svg", "<svg/>"}}));
  ASSERT_THAT(read, IsOk());
  // Three entries give two files: the folder entry pack/ yields none of its own.
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].name, "package.json");
  EXPECT_EQ((*read)[1].name, "icons/a.svg");
  // Two top folders: names stay whole.
  const auto two = ReadArchive(MakeZip({{"a/x.svg", "1"}, {"b/y.svg", "2"}}));
  ASSERT_THAT(two, IsOk());
  EXPECT_EQ((*two)[0].name, "a/x.svg");
}

TEST(PackArchiveTest, HostileArchivesAreRefused) {
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    const char* error;
  };
  // Each row breaks one rule. In pack/../../evil.png the two steps up outweigh the one step down,
  // so the path ends one level above the root. The octal numbers are Unix modes whose high digits
  // give the file type: 0120000 is a symbolic link, 0020000 a character device, 0010000 a fifo.
  // The last row is 1 MiB of zeros, which deflates far beyond 100 to 1.
  const std::vector<Case> cases = {
      {"dot-dot", {{"../evil.png", "x"}}, "leads out of its folder"},
      {"dot-dot inside", {{"pack/../../evil.png", "x"}}, "leads out of its folder"},
      {"absolute", {{"/etc/cron.d/evil", "x"}}, "absolute path"},
      {"drive letter", {{"C:/Windows/evil.dll", "x"}}, "names a drive"},
      {"stream", {{"a.png:evil", "x"}}, "a colon"},
      {"backslash", {{"..\\evil.png", "x"}}, "backslash"},
      {"empty part", {{"a//b.png", "x"}}, "empty or \".\" part"},
      {"not UTF-8", {{"\xff\xfe.png", "x"}}, "not UTF-8"},
      {"link", {{"a.png", "/etc/passwd", false, 0120777}}, "is a link"},
      {"device", {{"a.png", "", false, 0020644}}, "device"},
      {"fifo", {{"a.png", "", false, 0010644}}, "device"},
      {"case clash", {{"Icon.png", "1"}, {"icon.PNG", "2"}}, "clashes"},
      {"case clash beyond ASCII", {{"Ä.svg", "1"}, {"ä.svg", "2"}}, "clashes"},
      {"file and folder", {{"a/", ""}, {"A", "2"}}, "clashes"},
      {"bomb", {{"zeros.svg", std::string(1 << 20, '\0')}}, "more than 100 times"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ReadArchive(MakeZip(c.entries)), StatusIs(StatusCode::kInvalidArgument, c.error))
        << c.what;
  }
  // Begins with a local header signature but has no central directory, so the opening bytes alone
  // do not make it a zip.
  EXPECT_THAT(ReadArchive("PK\x03\x04 not really"),
              StatusIs(StatusCode::kInvalidArgument, "no zip archive"));
}

TEST(PackArchiveTest, TooManyEntriesOrBytesAreRefused) {
  std::vector<RawEntry> many;
  // The loop includes 10,000 itself and so makes 10,001 entries, one too many. Distinct names and
  // empty contents keep the clash and size rules out of play.
  for (int i = 0; i <= 10'000; ++i) many.push_back({std::to_string(i), "", false});
  EXPECT_THAT(ReadArchive(MakeZip(many)),
              StatusIs(StatusCode::kInvalidArgument, "more than 10000 entries"));
  // Exactly 10,000 entries remain, which shows that the limit itself is still accepted.
  many.pop_back();
  EXPECT_THAT(ReadArchive(MakeZip(many)), IsOk());

  // 64 MiB and one byte, none of it compressible.
  const std::string mib = Random(1 << 20);
  std::vector<RawEntry> large;
  // 64 times 1,048,576 is 67,108,864 bytes, exactly the limit; the single byte of last.png goes
  // over it.
  for (int i = 0; i < 64; ++i) large.push_back({std::to_string(i) + ".png", mib, false});
  large.push_back({"last.png", "x", false});
  EXPECT_THAT(ReadArchive(MakeZip(large)), StatusIs(StatusCode::kInvalidArgument, "64 MiB"));
}

// A directory that lies about an entry's size: the bytes decide.
TEST(PackArchiveTest, EntryOfAnotherSizeThanToldIsRefused) {
  // The content is 16 bytes long, while the patched headers will claim 6.
  std::string zip = MakeZip({{"a.svg", "<svg>12345</svg>", false}});
  // With a single entry, the first match of a signature is the right header. A failed ASSERT_NE
  // leaves only this lambda, not the test.
  const auto patch = [&](const char* signature, std::size_t size_offset) {
    const std::size_t at = zip.find(signature);
    ASSERT_NE(at, std::string::npos);
    const std::uint32_t told = 6;
    std::memcpy(&zip[at + size_offset], &told, sizeof told);  // little-endian, as zip is
  };
  // The uncompressed size sits at offset 22 of the local header and at offset 24 of the central
  // directory record. Both are changed alike, so the headers agree with each other and only the
  // data contradicts them.
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  EXPECT_THAT(ReadArchive(zip), StatusIs(StatusCode::kInvalidArgument, "a.svg"));
}

}  // namespace
