// The journal of multi-file writes and the trash it keeps replaced files
// in: a write cut short at each of its steps is, once recovered, wholly
// there or wholly absent; a failure after the commit puts the old files
// back; the trash keeps its bound.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/files.h"
#include "routes/storage/journal.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/trash.h"
#include "tests/support/links.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace storage = studio::storage;
using studio::StatusCode;
using studio_test::EntryNames;
using studio_test::IsOk;
using studio_test::ListTree;
using studio_test::MakeLink;
using studio_test::ReadFile;
using studio_test::StatusIs;
using studio_test::TempDir;
using studio_test::WriteFile;
using Tree = std::map<std::string, std::string>;
using namespace std::chrono_literals;

const Tree kOld = {{"a.png", "old a"}, {"b.png", "old b"}, {"package.json", "old manifest"}};
const Tree kNew = {
    {"a.png", "new a"}, {"b.png", "new b"}, {"c.png", "new c"}, {"package.json", "new manifest"}};

class JournalTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : kOld) WriteFile(pack_ / name, bytes);
  }

  storage::Keeping Keep(std::uint64_t max_bytes = 1 << 20) const {
    storage::Keeping keeping;
    keeping.static_root = root_;
    keeping.what = "assets/packs/p";
    keeping.route = "/api/studio/save-pack";
    keeping.max_bytes = max_bytes;
    return keeping;
  }

  // The save that replaces kOld by kNew; `hook` sees each step.
  studio::Status Save(std::function<bool(std::string_view)> hook = nullptr,
                      std::uint64_t max_bytes = 1 << 20) {
    auto lock = storage::WriteLock::Acquire(root_, pack_, 1s);
    if (!lock.ok()) return lock.status();
    storage::Journal journal(*lock, Keep(max_bytes));
    if (hook) journal.SetStepHookForTesting(hook);
    for (const auto& [name, bytes] : kNew) {
      studio::Status staged = journal.Stage(pack_ / name, "assets/packs/p/" + name, bytes);
      if (!staged.ok()) return staged;
    }
    return journal.Commit();
  }

  // The pack folder's documents; the trash's entries with their files.
  Tree Pack() const { return ListTree(pack_); }
  std::vector<storage::TrashEntry> Trash() const {
    auto entries = storage::ListTrash(root_);
    EXPECT_THAT(entries, IsOk());
    return entries.ok() ? *entries : std::vector<storage::TrashEntry>{};
  }

  // The old pack with nothing kept, or the new one with the old files in
  // one trash entry: nothing else, no temporary, no journal.
  void ExpectWhollyOldOrNew(bool is_new) {
    EXPECT_EQ(Pack(), is_new ? kNew : kOld);
    const std::vector<storage::TrashEntry> trash = Trash();
    if (!is_new) {
      EXPECT_TRUE(trash.empty());
      return;
    }
    ASSERT_EQ(trash.size(), 1u);
    const storage::TrashEntry& entry = trash[0];
    EXPECT_EQ(entry.kind, storage::TrashKind::kReplaced);
    EXPECT_EQ(entry.what, "assets/packs/p");
    EXPECT_EQ(entry.route, "/api/studio/save-pack");
    Tree kept;
    for (const storage::TrashFile& file : entry.files) {
      EXPECT_EQ(file.from, "assets/packs/p/" + file.name);
      kept[file.name] = ReadFile(storage::TrashFolder(root_) / entry.id / file.name);
    }
    EXPECT_EQ(kept, kOld);
    EXPECT_EQ(entry.bytes(), storage::TrashEntryIdBytes(entry.id));
  }

  TempDir dir_;
  const fs::path root_ = dir_ / "static";
  const fs::path pack_ = root_ / "assets/packs/p";
};

TEST_F(JournalTest, CommitReplacesEveryFileAndKeepsTheOldOnes) {
  ASSERT_THAT(Save(), IsOk());
  ExpectWhollyOldOrNew(true);
  // The entry's document says what, from where, when and by which route.
  const auto entry = Trash()[0];
  const std::string document =
      ReadFile(storage::TrashFolder(root_) / entry.id / storage::kTrashEntryDocument);
  for (const char* part : {"\"kind\": \"replaced\"", "\"from\": \"assets/packs/p/a.png\"",
                           "\"route\": \"/api/studio/save-pack\"", "\"when\": \"20"}) {
    EXPECT_NE(document.find(part), std::string::npos) << part << " in " << document;
  }
}

// Cut short before each step in turn, as a killed process would be, and
// recovered by the next writer or by a reader: before the commit the save
// is wholly absent, from it on wholly there.
TEST_F(JournalTest, CutAtEveryStepIsRecoveredWhole) {
  std::vector<std::string> steps;
  {
    TempDir scratch;  // the step names of a whole save, from a save elsewhere
    const fs::path pack = scratch / "static/assets/packs/p";
    for (const auto& [name, bytes] : kOld) WriteFile(pack / name, bytes);
    auto lock = storage::WriteLock::Acquire(scratch / "static", pack, 1s);
    ASSERT_THAT(lock, IsOk());
    storage::Keeping keeping;
    keeping.static_root = scratch / "static";
    keeping.max_bytes = 1 << 20;
    storage::Journal journal(*lock, keeping);
    journal.SetStepHookForTesting([&](std::string_view step) {
      steps.emplace_back(step);
      return true;
    });
    for (const auto& [name, bytes] : kNew)
      ASSERT_THAT(journal.Stage(pack / name, name, bytes), IsOk());
    ASSERT_THAT(journal.Commit(), IsOk());
  }
  const auto commit = std::find(steps.begin(), steps.end(), "commit");
  ASSERT_NE(commit, steps.end());
  EXPECT_GE(steps.size(), 10u);  // 4 stages, 3 kept files, the commit, 4 renames, ...

  for (bool by_reader : {false, true}) {
    for (std::size_t cut = 0; cut < steps.size(); ++cut) {
      SCOPED_TRACE(std::string(by_reader ? "reader" : "writer") + " after a cut before step " +
                   std::to_string(cut) + " (" + steps[cut] + ")");
      fs::remove_all(root_);
      SetUp();
      std::size_t at = 0;
      EXPECT_THAT(Save([&](std::string_view) { return at++ != cut; }),
                  StatusIs(StatusCode::kInternal, "cut short"));
      if (by_reader) {
        storage::FinishAbandonedWrite(root_, pack_);
      } else {
        ASSERT_THAT(storage::WriteLock::Acquire(root_, pack_, 1s), IsOk());
      }
      ExpectWhollyOldOrNew(cut > static_cast<std::size_t>(commit - steps.begin()));
      EXPECT_FALSE(fs::exists(pack_ / storage::kJournalName));
    }
  }
}

// A reader finishes a cut-short save in a pack folder reached through a
// link that stays inside, and never looks into one that leads outside: the
// journal there is left as it is, and no lock file is made beside it.
TEST_F(JournalTest, ReaderFollowsNoLinkOutOfTheLibrary) {
  const fs::path outside = dir_ / "outside";
  WriteFile(outside / storage::kJournalName, "studio-journal 1\n");
  ASSERT_THAT(Save([](std::string_view step) { return step != "rename 1"; }),
              StatusIs(StatusCode::kInternal, "cut short"));
  if (!MakeLink(outside, root_ / "assets/packs/evil") ||
      !MakeLink(pack_, root_ / "assets/packs/alias")) {
    GTEST_SKIP() << "no right to make links here";
  }
  EXPECT_FALSE(storage::FinishAbandonedWrite(root_, root_ / "assets/packs/evil"));
  EXPECT_EQ(EntryNames(outside), std::vector<std::string>{storage::kJournalName});
  EXPECT_TRUE(storage::FinishAbandonedWrite(root_, root_ / "assets/packs/alias"));
  ExpectWhollyOldOrNew(true);
}

// A journal whose writer died while writing its last line is incomplete,
// and rolled back.
TEST_F(JournalTest, JournalCutInsideItsCommitLineIsRolledBack) {
  ASSERT_THAT(Save([](std::string_view step) { return step != "rename 1"; }),
              StatusIs(StatusCode::kInternal, "cut short"));
  const fs::path journal = pack_ / storage::kJournalName;
  std::string text = ReadFile(journal);
  ASSERT_TRUE(text.ends_with("\ncommit\n")) << text;
  text.resize(text.size() - 3);
  WriteFile(journal, text);
  ASSERT_THAT(storage::WriteLock::Acquire(root_, pack_, 1s), IsOk());
  ExpectWhollyOldOrNew(false);
}

// A rename that fails after the commit (here the second target's
// temporary is gone) puts every file replaced so far back.
TEST_F(JournalTest, FailureAfterTheCommitPutsTheOldFilesBack) {
  const auto sabotage = [&](std::string_view step) {
    if (step == "rename 2") {
      for (const auto& entry : fs::directory_iterator(pack_)) {
        if (entry.path().filename().string().starts_with(".b.png.tmp-")) fs::remove(entry.path());
      }
    }
    return true;
  };
  EXPECT_THAT(Save(sabotage), StatusIs(StatusCode::kNotFound, "b.png"));
  EXPECT_FALSE(fs::exists(pack_ / storage::kJournalName));
  ExpectWhollyOldOrNew(false);
}

TEST_F(JournalTest, StagingNothingNewWritesNothing) {
  auto lock = storage::WriteLock::Acquire(root_, pack_, 1s);
  ASSERT_THAT(lock, IsOk());
  storage::Journal journal(*lock, Keep());
  ASSERT_THAT(journal.Stage(pack_ / "a.png", "assets/packs/p/a.png", "old a"), IsOk());
  EXPECT_FALSE(journal.Staged(pack_ / "a.png"));
  EXPECT_FALSE(fs::exists(pack_ / storage::kJournalName));
  ASSERT_THAT(journal.Commit(), IsOk());
  EXPECT_EQ(Pack(), kOld);
  EXPECT_FALSE(fs::exists(storage::TrashFolder(root_)));
}

TEST_F(JournalTest, RemovalKeepsTheFileAndARestoredEntryLeaves) {
  {
    auto lock = storage::WriteLock::Acquire(root_, pack_, 1s);
    ASSERT_THAT(lock, IsOk());
    storage::Keeping keeping = Keep();
    keeping.kind = storage::TrashKind::kPack;
    storage::Journal journal(*lock, keeping);
    ASSERT_THAT(journal.Remove(pack_ / "b.png", "assets/packs/p/b.png"), IsOk());
    EXPECT_THAT(journal.Remove(pack_ / "x.png", "assets/packs/p/x.png"),
                StatusIs(StatusCode::kNotFound, "x.png"));
    ASSERT_THAT(journal.Commit(), IsOk());
    EXPECT_FALSE(journal.kept_entry().empty());
  }
  EXPECT_FALSE(fs::exists(pack_ / "b.png"));
  auto entries = Trash();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, storage::TrashKind::kPack);
  EXPECT_EQ(ReadFile(storage::TrashFolder(root_) / entries[0].id / "b.png"), "old b");
  auto read = storage::ReadTrashEntry(root_, entries[0].id);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->files.size(), 1u);

  auto trash = storage::LockTrash(root_, 1s);
  ASSERT_THAT(trash, IsOk());
  ASSERT_THAT(storage::RemoveTrashEntry(root_, entries[0].id, *trash), IsOk());
  EXPECT_TRUE(Trash().empty());
  EXPECT_THAT(storage::ReadTrashEntry(root_, entries[0].id),
              StatusIs(StatusCode::kNotFound, "no such trash entry"));
}

// The trash holds at most its bound: the oldest entries go first, and an
// entry larger than the bound is not kept at all.
TEST_F(JournalTest, TrashKeepsItsBoundOldestPurgedFirst) {
  const auto replace = [&](const std::string& bytes, std::uint64_t max_bytes) {
    auto lock = storage::WriteLock::Acquire(root_, pack_, 1s);
    ASSERT_THAT(lock, IsOk());
    storage::Journal journal(*lock, Keep(max_bytes));
    ASSERT_THAT(journal.Stage(pack_ / "a.png", "assets/packs/p/a.png", bytes), IsOk());
    ASSERT_THAT(journal.Commit(), IsOk());
  };
  // Versions of 100 bytes each; the trash may hold 250.
  for (char version = '1'; version <= '5'; ++version) replace(std::string(100, version), 250);
  auto entries = Trash();
  ASSERT_EQ(entries.size(), 2u);  // newest first: versions 4 and 3 replaced by 5 and 4
  EXPECT_EQ(ReadFile(storage::TrashFolder(root_) / entries[0].id / "a.png"), std::string(100, '4'));
  EXPECT_EQ(ReadFile(storage::TrashFolder(root_) / entries[1].id / "a.png"), std::string(100, '3'));
  replace(std::string(300, '6'), 99);  // the 100 bytes of version 5 exceed 99
  EXPECT_EQ(Trash().size(), 2u);
  EXPECT_EQ(ReadFile(pack_ / "a.png"), std::string(300, '6'));
  replace("7", 0);  // a bound of 0 keeps nothing
  EXPECT_EQ(Trash().size(), 2u);
}

// A removal of a record from the catalogue in the static folder: the
// catalogue rewritten (its old form kept for an undo only), the record's
// image removed, both as one write; the entry holds the image and the
// record, never the old catalogue, and is kept whatever the trash's bound.
class RecordRemovalTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "assets.json", "old catalogue");
    WriteFile(root_ / "assets/a.png", "image a");
  }
  studio::Status Remove(std::function<bool(std::string_view)> hook = nullptr,
                        bool with_image = true) {
    auto lock = storage::WriteLock::Acquire(root_, root_, 1s);
    if (!lock.ok()) return lock.status();
    storage::Keeping keeping;
    keeping.static_root = root_;
    keeping.kind = storage::TrashKind::kAsset;
    keeping.what = "a";
    keeping.max_bytes = 0;  // a trash that keeps no replaced files keeps this
    keeping.always = true;
    keeping.data = studio::json::Value("the record");
    storage::Journal journal(*lock, keeping);
    if (hook) journal.SetStepHookForTesting(hook);
    if (studio::Status staged = journal.Stage(root_ / "assets.json", "assets.json", "new catalogue",
                                              storage::Journal::KeepOld::kForUndo);
        !staged.ok()) {
      return staged;
    }
    if (with_image) {
      if (studio::Status removed = journal.Remove(root_ / "assets/a.png", "assets/a.png");
          !removed.ok()) {
        return removed;
      }
    }
    return journal.Commit();
  }
  // The static folder's files (the trash left out), and the trash's entries.
  Tree Files() {
    Tree files = ListTree(root_);
    std::erase_if(files, [](const auto& file) { return file.first.starts_with(".trash/"); });
    return files;
  }

  TempDir dir_;
  const fs::path root_ = dir_ / "static";
};

TEST_F(RecordRemovalTest, EntryHoldsTheRecordAndImageButNotTheOldDocument) {
  ASSERT_THAT(Remove(), IsOk());
  EXPECT_EQ(Files(), (Tree{{"assets.json", "new catalogue"}, {"assets/", ""}}));
  auto entries = storage::ListTrash(root_);
  ASSERT_THAT(entries, IsOk());
  ASSERT_EQ(entries->size(), 1u);
  const storage::TrashEntry& entry = (*entries)[0];
  EXPECT_EQ(entry.kind, storage::TrashKind::kAsset);
  EXPECT_EQ(entry.data, studio::json::Value("the record"));
  ASSERT_EQ(entry.files.size(), 1u);
  EXPECT_EQ(entry.files[0].from, "assets/a.png");
  EXPECT_EQ(EntryNames(storage::TrashFolder(root_) / entry.id),
            (std::vector<std::string>{"a.png", "entry.json"}));
  // A record that names no image of its own still leaves one whole entry.
  fs::remove_all(root_);
  SetUp();
  ASSERT_THAT(Remove(nullptr, /*with_image=*/false), IsOk());
  entries = storage::ListTrash(root_);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE((*entries)[0].files.empty());
  EXPECT_EQ((*entries)[0].data, studio::json::Value("the record"));
}

TEST_F(RecordRemovalTest, CutAnywhereLeavesTheRecordInTheCatalogueOrInTheTrash) {
  for (int cut = 0; cut < 20; ++cut) {
    SCOPED_TRACE("cut before step " + std::to_string(cut));
    fs::remove_all(root_);
    SetUp();
    int at = 0;
    const studio::Status removed = Remove([&](std::string_view) { return at++ != cut; });
    if (removed.ok()) break;  // past the last step
    ASSERT_THAT(storage::WriteLock::Acquire(root_, root_, 1s), IsOk());
    auto entries = storage::ListTrash(root_);
    ASSERT_THAT(entries, IsOk());
    if (entries->empty()) {
      EXPECT_EQ(Files(), (Tree{{"assets.json", "old catalogue"}, {"assets/a.png", "image a"}}));
    } else {
      EXPECT_EQ(Files(), (Tree{{"assets.json", "new catalogue"}, {"assets/", ""}}));
      EXPECT_EQ(ReadFile(storage::TrashFolder(root_) / (*entries)[0].id / "a.png"), "image a");
    }
  }
}

TEST(TrashEntryIdTest, SortsByTimeAndCarriesItsBytes) {
  const auto early = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));
  const std::string a = storage::NewTrashEntryId(early, 8192);
  const std::string b = storage::NewTrashEntryId(early + 1ms, 5);
  EXPECT_TRUE(storage::IsTrashEntryId(a)) << a;
  EXPECT_EQ(a.substr(0, 23), "20250101T000000.000000Z");
  EXPECT_LT(a, b);
  EXPECT_EQ(storage::TrashEntryIdBytes(a), 8192u);
  EXPECT_EQ(storage::TrashTime(early + 1ms), "2025-01-01T00:00:00.001Z");
  EXPECT_TRUE(storage::IsTrashEntryId(storage::NewTrashEntryId(early, 0)));
  for (const char* not_an_id : {"", ".usage.json", "20250101T000000.000000Z-0000000g-1",
                                "20250101T000000.000000Z-00000000-", "entry"}) {
    EXPECT_FALSE(storage::IsTrashEntryId(not_an_id)) << not_an_id;
  }
}

// A first save that fails takes its new folders away again; a writer that
// waited for the lock meanwhile makes the folder anew and writes there.
TEST(WriteLockTest, FailedFirstWriteRemovesTheFoldersItMade) {
  TempDir dir;
  const fs::path root = dir / "static";
  const fs::path pack = root / "assets/packs/p";
  fs::create_directories(root / "assets");
  auto first = storage::WriteLock::Acquire(root, pack, 1s, /*create=*/true);
  ASSERT_THAT(first, IsOk());
  std::thread waiter([&] {
    auto second = storage::WriteLock::Acquire(root, pack, 10s, /*create=*/true);
    ASSERT_THAT(second, IsOk());
    storage::Journal journal(*second);
    ASSERT_THAT(journal.Stage(pack / "a.png", "assets/packs/p/a.png", "A"), IsOk());
    ASSERT_THAT(journal.Commit(), IsOk());
  });
  std::this_thread::sleep_for(50ms);
  std::move(*first).ReleaseRemovingNewFolders();
  waiter.join();
  EXPECT_EQ(ReadFile(pack / "a.png"), "A");

  fs::remove_all(root / "assets/packs");
  auto alone = storage::WriteLock::Acquire(root, pack, 1s, /*create=*/true);
  ASSERT_THAT(alone, IsOk());
  std::move(*alone).ReleaseRemovingNewFolders();
  EXPECT_EQ(studio_test::EntryNames(root / "assets"), std::vector<std::string>{});
}

}  // namespace
