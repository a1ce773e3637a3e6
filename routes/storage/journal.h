// Writes of several files that land whole or not at all.
//
// Every write that touches more than one file goes through a Journal in one
// folder, under that folder's WriteLock:
//
//   1. Stage: each new file is written to a synced temporary beside its
//      target; the journal file (kJournalName) in the folder, made by the
//      first stage, names each temporary.
//   2. Commit: the files the write replaces or removes are linked (copied
//      where links are not possible) into a folder of the temporary form
//      beside them, with the trash entry's entry.json when the trash keeps
//      them; then the journal is completed with every rename and a final
//      "commit" line, and synced. This is the point of no return.
//   3. The temporaries are renamed over their targets, removed files
//      unlinked, the kept files' folder renamed into the trash as its
//      entry (or dropped when the trash keeps nothing), and the journal
//      removed.
//
// Whoever takes the folder's lock next (WriteLock::Acquire), or a reader
// that finds a journal and no writer (FinishAbandonedWrite), finishes what
// a crashed writer left: a complete journal is rolled forward (its
// temporaries are all there and synced), an incomplete one rolled back (the
// temporaries it names removed, with every leftover of the temporary form
// in the folder). A failure before the commit rolls back at once; one after
// it puts the old files back from their kept links. So a write answered
// with a failure has changed nothing, and one cut short by a crash is, at
// the next access, either wholly there or wholly absent.
//
// Journal file, one step a line, each a word and a JSON array:
//   studio-journal 1
//   temp ["<temporary>"]                  before the temporary is made
//   stage ["<folder of kept files>"]      before that folder is made
//   old ["<kept file>", "<target>"]       a target's old bytes, kept
//   trash ["<folder of kept files>", "<trash folder>", "<entry id>"]
//   rename ["<temporary>", "<target>"]
//   remove ["<target>"]
//   commit
//   undo                                  a failure after the commit
// Paths are relative to the journal's folder, "/" between names.

#ifndef STUDIO_ROUTES_STORAGE_JOURNAL_H_
#define STUDIO_ROUTES_STORAGE_JOURNAL_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/storage/platform.h"
#include "routes/storage/trash.h"
#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// The lock of a folder written through journals, held for the whole write.
class WriteLock {
 public:
  // Waits at most `timeout` for the lock of `dir`, a folder below the
  // content root `root`, then finishes a write that a crashed writer left
  // there. With `create`, makes `dir` and any missing parents first, and
  // remembers which it made.
  static Result<WriteLock> Acquire(const fs::path& root, const fs::path& dir,
                                   std::chrono::milliseconds timeout, bool create = false);

  WriteLock(WriteLock&&) = default;
  WriteLock& operator=(WriteLock&&) = default;

  const fs::path& root() const { return root_; }
  const fs::path& dir() const { return dir_; }

  // Releases the lock after a write that failed: the folders Acquire made
  // are removed again when they hold nothing but the lock file, so that a
  // failed first save of a pack leaves no folder behind.
  void ReleaseRemovingNewFolders() &&;

 private:
  WriteLock(DirectoryLock lock, fs::path root, fs::path dir, std::vector<fs::path> created)
      : lock_(std::move(lock)),
        root_(std::move(root)),
        dir_(std::move(dir)),
        created_(std::move(created)) {}

  DirectoryLock lock_;
  fs::path root_;
  fs::path dir_;
  std::vector<fs::path> created_;  // outermost first
};

// For readers: when `dir`, a folder below `root` (links in it are
// followed while they stay inside; one that leads outside is never looked
// into, as if it held nothing), holds a journal and no writer holds its
// lock, finishes that write as WriteLock::Acquire would, and answers true:
// what the reader read may have changed. Never waits; a failure leaves
// things as they are, for the next writer.
bool FinishAbandonedWrite(const fs::path& root, const fs::path& dir);

// The same for the folder of `file`, which lies where one of the calls of
// files.h found it below `root` (a file that ReadFileBeneath read): the
// folder is not resolved again.
bool FinishAbandonedWriteBeside(const fs::path& root, const fs::path& file);

// Finishes or undoes the journal in `dir`, if any; the caller holds the
// folder's lock. A journal naming a path outside `root` is left alone
// (kInternal), as this server never writes one.
Status Recover(const fs::path& root, const fs::path& dir);

// Where a write keeps what it replaces or removes: one trash entry.
struct Keeping {
  fs::path static_root;  // whose trash
  TrashKind kind = TrashKind::kReplaced;
  std::string what;
  std::string route;
  std::uint64_t max_bytes = 0;  // the trash's bound; an entry larger is not kept
  json::Value data;
  // Kept whatever its size, and made even when no file is kept (its data
  // is what it keeps): for removals, which would otherwise lose what they
  // remove. The purge that follows still spares the newest entry.
  bool always = false;
  std::chrono::milliseconds lock_timeout{120'000};  // for the trash's lock
};

class Journal {
 public:
  // A write in the folder of `lock`, which stays held until it is done.
  // Without `keeping`, or when the trash keeps nothing, replaced files are
  // not kept.
  explicit Journal(const WriteLock& lock, std::optional<Keeping> keeping = std::nullopt);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Rolls back what is staged unless committed.
  ~Journal();

  // What becomes of the file a stage replaces: kept in the trash entry, or
  // kept only until the write is done, for an undo (a document the write
  // rewrites whole, whose old form nobody will want back, such as the
  // catalogue that a record leaves).
  enum class KeepOld { kInTrash, kForUndo };

  // `bytes` as the next content of the file `target` (resolved: in the
  // folder, or where a link in it leads), which lies at `location` below
  // the static folder ("assets/packs/p/a.png"). Nothing is visible until
  // Commit. A second stage of one target replaces the first; bytes equal
  // to the file there already stage nothing. Fails on a target that is a
  // folder, or that the process may not write.
  Status Stage(const fs::path& target, std::string location, std::string_view bytes,
               KeepOld keep_old = KeepOld::kInTrash);

  // The same for bytes written already, before the lock was taken, into
  // `temp` beside `target`: a write that holds the lock only to commit.
  Status Adopt(const fs::path& target, std::string location, HeldTemp temp);

  // True when `target` is staged.
  [[nodiscard]] bool Staged(const fs::path& target) const;

  // The file `target`, at `location`, removed by the commit, and kept as
  // `keep_old` says. kNotFound when there is no such file.
  Status Remove(const fs::path& target, std::string location, KeepOld keep_old = KeepOld::kInTrash);

  // Makes every staged file and removal take effect at once. On failure
  // nothing has changed; with a cut for tests, see below.
  Status Commit();

  // The trash entry the commit made; empty when it kept nothing.
  const std::string& kept_entry() const { return kept_entry_; }

  // For tests: `hook` is asked before each step of Stage and Commit (by a
  // name such as "rename 1"); when it answers false the write stops there,
  // as a killed process would, and leaves the disk as it is.
  void SetStepHookForTesting(std::function<bool(std::string_view)> hook) {
    hook_ = std::move(hook);
  }

 private:
  struct Change;
  struct Kept;

  Status OpenJournal();
  Status OpenKeptFolder(fs::path* folder);
  Status StageOnce(Change& change, std::string_view bytes);
  Status KeepOldFiles(std::vector<Kept>* kept, fs::path* kept_folder, fs::path* undo_folder,
                      std::string* entry_id);
  Status Apply(const fs::path& kept_folder, const fs::path& undo_folder,
               const std::string& entry_id);
  Status Undo(Status failure);
  void RollBack();
  bool Step(std::string_view name);
  std::string Relative(const fs::path& path) const;

  fs::path root_;
  fs::path dir_;
  std::optional<Keeping> keeping_;
  std::optional<fs::path> trash_folder_;  // resolved, when keeping
  std::optional<Status> trash_error_;     // why there is none
  std::optional<AppendFile> journal_;
  std::vector<Change> changes_;
  std::string kept_entry_;
  bool finished_ = false;  // committed, rolled back, or cut
  std::function<bool(std::string_view)> hook_;
};

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_JOURNAL_H_
