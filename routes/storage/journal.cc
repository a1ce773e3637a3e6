#include "routes/storage/journal.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/temp_names.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"

namespace studio::storage {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeader = "studio-journal 1\n";
constexpr std::string_view kCommit = "commit";
constexpr std::string_view kUndo = "undo";
// Tries at a lock whose file a failed first save removed meanwhile.
constexpr int kLockAttempts = 8;

std::string GenericUtf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string StepLine(std::string_view word, std::initializer_list<std::string> args) {
  json::Array array;
  for (const std::string& arg : args) array.push_back(json::Value(arg));
  std::string line(word);
  line += ' ';
  line += json::WriteCompact(json::Value(std::move(array)));
  line += '\n';
  return line;
}

// A journal as read back.
struct Parsed {
  bool committed = false;
  bool undone = false;
  std::vector<fs::path> temps;
  std::vector<fs::path> stages;                        // folders of kept files
  std::vector<std::pair<fs::path, fs::path>> olds;     // kept file, target
  std::vector<std::pair<fs::path, fs::path>> renames;  // temporary, target
  std::vector<fs::path> removes;
  struct Trash {
    fs::path stage;
    fs::path folder;
    std::string id;
  };
  std::optional<Trash> trash;
};

fs::path FromJournal(const fs::path& dir, const std::string& text) {
  const fs::path path = PathFromUtf8(text);
  return path.is_absolute() ? path : dir / path;
}

bool IsTempPath(const fs::path& path) { return LooksLikeTempName(PathToUtf8(path.filename())); }

// The steps of the journal text `text` of `dir`. Reading stops at the first
// line that is cut short or does not read, as a journal whose writer died
// while writing it ends there. A path that a writer of this journal never
// names (one outside `root`, a kept folder elsewhere than in `dir`, a
// temporary of another form) makes it one to leave alone: kInternal.
Result<Parsed> ParseJournal(const fs::path& root, const fs::path& dir, std::string_view text,
                            const fs::path& path) {
  Result<fs::path> resolved_root = ResolveExisting(root);
  if (!resolved_root.ok()) return resolved_root.status();
  Parsed parsed;
  if (text.substr(0, kHeader.size()) != kHeader) return parsed;  // nothing written yet
  text.remove_prefix(kHeader.size());
  const auto foreign = [&](std::string_view line) {
    return Status::Internal(PathError(
        path, "holds a step this server does not write: " + std::string(line.substr(0, 80))));
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line == kCommit) {
      parsed.committed = true;
      continue;
    }
    if (line == kUndo) {
      parsed.undone = parsed.committed;
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return foreign(line);
    const std::string_view word = line.substr(0, space);
    Result<json::Value> value = json::Parse(line.substr(space + 1));
    if (!value.ok() || !value->is_array()) break;
    std::vector<fs::path> paths;
    std::vector<std::string> texts;
    for (const json::Value& arg : value->as_array()) {
      if (!arg.is_string()) return foreign(line);
      texts.push_back(arg.as_string());
      paths.push_back(FromJournal(dir, arg.as_string()));
    }
    // An entry id is no path.
    for (std::size_t i = 0; i < paths.size() && !(word == "trash" && i == 2); ++i) {
      Result<fs::path> resolved = ResolveExisting(paths[i]);
      if (!resolved.ok() || !IsBeneath(*resolved_root, *resolved)) return foreign(line);
    }
    const auto is_stage = [&](const fs::path& folder) {
      return std::find(parsed.stages.begin(), parsed.stages.end(), folder) != parsed.stages.end();
    };
    if (word == "temp" && paths.size() == 1 && IsTempPath(paths[0])) {
      parsed.temps.push_back(paths[0]);
    } else if (word == "stage" && paths.size() == 1 && paths[0].parent_path() == dir &&
               IsTempPath(paths[0])) {
      parsed.stages.push_back(paths[0]);
    } else if (word == "old" && paths.size() == 2 && is_stage(paths[0].parent_path())) {
      parsed.olds.emplace_back(paths[0], paths[1]);
    } else if (word == "trash" && paths.size() == 3 && is_stage(paths[0]) &&
               paths[1].filename() == kTrashFolderName && IsTrashEntryId(texts[2])) {
      parsed.trash = Parsed::Trash{paths[0], paths[1], texts[2]};
    } else if (word == "rename" && paths.size() == 2 && IsTempPath(paths[0])) {
      parsed.renames.emplace_back(paths[0], paths[1]);
    } else if (word == "remove" && paths.size() == 1) {
      parsed.removes.push_back(paths[0]);
    } else {
      return foreign(line);
    }
  }
  return parsed;
}

void RemoveTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool IsThere(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Puts the kept files' folder `stage` into the trash as entry `id`: a
// rename, or where the trash lies on another volume a copy renamed there.
Status MoveIntoTrash(const fs::path& stage, const fs::path& trash, const std::string& id) {
  if (Status made = CreateDirectories(trash); !made.ok()) return made;
  const fs::path entry = trash / PathFromUtf8(id);
  Result<bool> moved = MoveFolder(stage, entry);
  if (!moved.ok()) return moved.status();
  if (*moved) return SyncFolder(trash);
  const fs::path incoming = trash / NewTempName(TempPrefix(id));
  std::error_code ec;
  fs::copy(stage, incoming, fs::copy_options::recursive, ec);
  if (ec) {
    RemoveTree(incoming);
    return Status::IoError(PathError(entry, ec.message()));
  }
  if (Status synced = SyncFolder(incoming); !synced.ok()) return synced;
  moved = MoveFolder(incoming, entry);
  if (!moved.ok() || !*moved) {
    RemoveTree(incoming);
    return moved.ok() ? Status::IoError(PathError(entry, "cannot be moved")) : moved.status();
  }
  RemoveTree(stage);
  return SyncFolder(trash);
}

// The folders whose entries a write renamed or removed, for their syncs.
std::set<fs::path> FoldersOf(const Parsed& parsed, const fs::path& dir) {
  std::set<fs::path> folders = {dir};
  for (const auto& [temp, target] : parsed.renames) folders.insert(target.parent_path());
  for (const fs::path& target : parsed.removes) folders.insert(target.parent_path());
  return folders;
}

Status SyncFolders(const std::set<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (Status synced = SyncFolder(folder); !synced.ok()) return synced;
  }
  return Status();
}

// The journal's write made whole. Each step is done unless done already,
// so that a roll forward cut short is rolled forward again.
Status RollForward(const fs::path& dir, const Parsed& parsed) {
  for (const auto& [temp, target] : parsed.renames) {
    if (!IsThere(temp)) continue;  // renamed already
    if (Status renamed = RenameOver(temp, target); !renamed.ok()) return renamed;
  }
  for (const fs::path& target : parsed.removes) {
    if (Status removed = RemoveFile(target); !removed.ok()) return removed;
  }
  if (Status synced = SyncFolders(FoldersOf(parsed, dir)); !synced.ok()) return synced;
  for (const fs::path& stage : parsed.stages) {
    if (!IsThere(stage)) continue;
    if (parsed.trash && parsed.trash->stage == stage) {
      if (Status moved = MoveIntoTrash(stage, parsed.trash->folder, parsed.trash->id);
          !moved.ok()) {
        return moved;
      }
    } else {
      RemoveTree(stage);
    }
  }
  return Status();
}

// The journal's write undone after its commit, from the kept files: every
// target renamed already gets its old file back, or is removed when it had
// none.
Status RollBackCommitted(const fs::path& dir, const Parsed& parsed) {
  if (parsed.trash && !IsThere(parsed.trash->stage)) {
    const fs::path entry = parsed.trash->folder / PathFromUtf8(parsed.trash->id);
    if (IsThere(entry)) {
      Result<bool> back = MoveFolder(entry, parsed.trash->stage);
      if (!back.ok()) return back.status();
    }
  }
  std::map<fs::path, fs::path> kept;  // target -> its old file
  for (const auto& [file, target] : parsed.olds) kept.emplace(target, file);
  const auto restore = [&](const fs::path& target) -> Status {
    const auto old = kept.find(target);
    if (old == kept.end()) return RemoveFile(target);  // it had none
    if (!IsThere(old->second)) return Status();        // put back already
    return RenameOver(old->second, target);
  };
  for (auto it = parsed.renames.rbegin(); it != parsed.renames.rend(); ++it) {
    const auto& [temp, target] = *it;
    if (IsThere(temp)) {
      if (Status removed = RemoveFile(temp); !removed.ok()) return removed;
    } else if (Status restored = restore(target); !restored.ok()) {
      return restored;
    }
  }
  for (const fs::path& target : parsed.removes) {
    if (IsThere(target)) continue;
    if (Status restored = restore(target); !restored.ok()) return restored;
  }
  if (Status synced = SyncFolders(FoldersOf(parsed, dir)); !synced.ok()) return synced;
  for (const fs::path& stage : parsed.stages) RemoveTree(stage);
  return Status();
}

// The journal's write dropped before its commit: nothing was renamed.
Status RollBackUncommitted(const Parsed& parsed) {
  for (const fs::path& temp : parsed.temps) {
    if (Status removed = RemoveFile(temp); !removed.ok()) return removed;
  }
  for (const auto& [temp, target] : parsed.renames) {
    if (Status removed = RemoveFile(temp); !removed.ok()) return removed;
  }
  for (const fs::path& stage : parsed.stages) RemoveTree(stage);
  return Status();
}

}  // namespace

Status Recover(const fs::path& root, const fs::path& dir) {
  const fs::path path = dir / kJournalName;
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.code() == StatusCode::kNotFound ? Status() : text.status();
  Result<Parsed> parsed = ParseJournal(root, dir, *text, path);
  if (!parsed.ok()) return parsed.status();
  Status done = !parsed->committed ? RollBackUncommitted(*parsed)
                : parsed->undone   ? RollBackCommitted(dir, *parsed)
                                   : RollForward(dir, *parsed);
  if (!done.ok()) return done;
  if (Status removed = RemoveFile(path); !removed.ok()) return removed;
  RemoveAbandonedTemps(dir);
  return Status();
}

Result<WriteLock> WriteLock::Acquire(const fs::path& root, const fs::path& dir,
                                     std::chrono::milliseconds timeout, bool create) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<fs::path> created;
  for (int attempt = 1;; ++attempt) {
    if (create) {
      if (Status made = CreateDirectories(dir, &created); !made.ok()) return made;
    }
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    Result<DirectoryLock> lock =
        DirectoryLock::Acquire(dir, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    // A folder, or its lock file, that a failed first save removed while
    // this writer waited is made and locked anew.
    if (!lock.ok()) {
      if (lock.code() == StatusCode::kNotFound && create && attempt < kLockAttempts) continue;
      return lock.status();
    }
    if (!lock->HoldsLockFileOf(dir)) {
      if (attempt < kLockAttempts) continue;
      return Status::Unavailable(PathError(dir, "its lock file was removed while waiting"));
    }
    if (Status recovered = Recover(root, dir); !recovered.ok()) return recovered;
    return WriteLock(std::move(*lock), root, dir, std::move(created));
  }
}

void WriteLock::ReleaseRemovingNewFolders() && {
  const bool made_dir = !created_.empty() && created_.back() == dir_;
  bool emptied = false;
  if (made_dir) {
    Result<std::vector<std::string>> names = ListDirectory(dir_);
    if (names.ok() && names->size() == 1 && names->front() == kLockFileName) {
      // A waiter then holds the lock of a file that is gone, sees it, and
      // makes the folder anew.
      emptied = RemoveFile(dir_ / kLockFileName).ok();
    }
  }
  { DirectoryLock released = std::move(lock_); }
  if (!emptied) return;
  for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) {
    if (!RemoveEmptyFolder(*folder).ok()) break;
  }
}

bool FinishAbandonedWrite(const fs::path& root, const fs::path& dir) {
  // Where `dir` leads is settled first, one name at a time, so that nothing
  // is looked up in a folder outside: even a lookup that finds nothing
  // reads there (Windows, matching names without case, may read the whole
  // folder), and a journal there would have this reader make a lock file.
  Result<fs::path> folder = ResolveBeneath(root, dir);
  return folder.ok() && FinishAbandonedWriteBeside(root, *folder / kJournalName);
}

bool FinishAbandonedWriteBeside(const fs::path& root, const fs::path& file) {
  fs::path journal = file;
  journal.replace_filename(kJournalName);
  if (!Exists(journal)) return false;
  const fs::path folder = journal.parent_path();
  Result<DirectoryLock> lock = DirectoryLock::Acquire(folder, std::chrono::milliseconds(0));
  if (!lock.ok() || !lock->HoldsLockFileOf(folder)) return false;
  return Recover(root, folder).ok();
}

// --- Journal ----------------------------------------------------------------

struct Journal::Change {
  fs::path target;
  std::string location;
  fs::path temp;  // empty for a removal
  KeepOld keep_old = KeepOld::kInTrash;
  std::optional<HeldTemp> held;  // a temporary written before the lock
};

struct Journal::Kept {
  fs::path file;    // in the folder of kept files
  fs::path target;  // where it lay
  std::string location;
  std::uint64_t bytes = 0;
};

Journal::Journal(const WriteLock& lock, std::optional<Keeping> keeping)
    : root_(lock.root()), dir_(lock.dir()), keeping_(std::move(keeping)) {
  if (keeping_ && (keeping_->max_bytes > 0 || keeping_->always)) {
    Result<fs::path> trash =
        ResolveBeneath(keeping_->static_root, TrashFolder(keeping_->static_root));
    if (trash.ok()) {
      trash_folder_ = std::move(*trash);
    } else {
      trash_error_ = std::move(trash).status();
    }
  }
}

Journal::~Journal() {
  if (!finished_) RollBack();
}

bool Journal::Step(std::string_view name) {
  if (!hook_ || hook_(name)) return true;
  finished_ = true;  // as if killed: nothing more happens
  journal_.reset();
  return false;
}

std::string Journal::Relative(const fs::path& path) const {
  const fs::path relative = path.lexically_relative(dir_);
  return GenericUtf8(relative.empty() ? path : relative);
}

Status Journal::OpenJournal() {
  if (journal_) return Status();
  Result<AppendFile> file = AppendFile::Create(dir_ / kJournalName);
  if (!file.ok()) return file.status();
  journal_ = std::move(*file);
  return journal_->Append(kHeader);
}

Status Cut() { return Status::Internal("the write was cut short for a test"); }

Status Journal::StageOnce(Change& change, std::string_view bytes) {
  for (int attempt = 0;; ++attempt) {
    Status written = WriteStagedFile(change.temp, change.target, bytes);
    if (written.code() != StatusCode::kAlreadyExists || attempt == 4) return written;
    change.temp =
        change.temp.parent_path() / NewTempName(TempPrefix(PathToUtf8(change.target.filename())));
    if (Status noted = journal_->Append(StepLine("temp", {Relative(change.temp)})); !noted.ok())
      return noted;
  }
}

Status Journal::Stage(const fs::path& target, std::string location, std::string_view bytes,
                      KeepOld keep_old) {
  if (finished_) return Status::Internal(PathError(target, "the write is over"));
  if (!Step("stage")) return Cut();
  const auto same = [&](const Change& c) { return c.target == target; };
  if (auto it = std::find_if(changes_.begin(), changes_.end(), same); it != changes_.end()) {
    if (it->temp.empty()) return Status::InvalidArgument(PathError(target, "is being removed"));
    it->held.reset();
    (void)RemoveFile(it->temp);
    return StageOnce(*it, bytes);
  }
  if (IsDirectory(target)) return Status::IoError(PathError(target, "Is a directory"));
  // Bytes that are there already need no write, and nothing to keep.
  if (FileHolds(target, bytes)) return Status();
  if (Status opened = OpenJournal(); !opened.ok()) return opened;
  Change change{target, std::move(location),
                target.parent_path() / NewTempName(TempPrefix(PathToUtf8(target.filename()))),
                keep_old, std::nullopt};
  if (Status noted = journal_->Append(StepLine("temp", {Relative(change.temp)})); !noted.ok())
    return noted;
  Status written = StageOnce(change, bytes);
  if (!written.ok()) return written;
  changes_.push_back(std::move(change));
  return Status();
}

Status Journal::Adopt(const fs::path& target, std::string location, HeldTemp temp) {
  if (finished_) return Status::Internal(PathError(target, "the write is over"));
  if (std::any_of(changes_.begin(), changes_.end(),
                  [&](const Change& c) { return c.target == target; })) {
    return Status::InvalidArgument(PathError(target, "is written by this write"));
  }
  if (IsDirectory(target)) return Status::IoError(PathError(target, "Is a directory"));
  if (Status opened = OpenJournal(); !opened.ok()) return opened;
  if (Status noted = journal_->Append(StepLine("temp", {Relative(temp.path())})); !noted.ok())
    return noted;
  const fs::path path = temp.path();
  changes_.push_back(Change{target, std::move(location), path, KeepOld::kInTrash, std::move(temp)});
  return Status();
}

bool Journal::Staged(const fs::path& target) const {
  return std::any_of(changes_.begin(), changes_.end(),
                     [&](const Change& c) { return c.target == target && !c.temp.empty(); });
}

Status Journal::Remove(const fs::path& target, std::string location, KeepOld keep_old) {
  if (finished_) return Status::Internal(PathError(target, "the write is over"));
  if (std::any_of(changes_.begin(), changes_.end(),
                  [&](const Change& c) { return c.target == target; })) {
    return Status::InvalidArgument(PathError(target, "is written by this write"));
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(target, ec)))
    return Status::NotFound(PathError(target, "No such file"));
  if (Status opened = OpenJournal(); !opened.ok()) return opened;
  changes_.push_back(Change{target, std::move(location), fs::path(), keep_old, std::nullopt});
  return Status();
}

// Makes `*folder`, a folder of kept files in the journal's folder, unless
// it is made already.
Status Journal::OpenKeptFolder(fs::path* folder) {
  if (!folder->empty()) return Status();
  *folder = dir_ / NewTempName(TempPrefix("kept"));
  if (Status noted = journal_->Append(StepLine("stage", {Relative(*folder)})); !noted.ok())
    return noted;
  std::error_code ec;
  fs::create_directory(*folder, ec);
  if (ec) return Status::IoError(PathError(*folder, ec.message()));
  return Status();
}

// Links (or copies) every file that the commit replaces or removes into a
// folder of kept files beside them, and writes the trash entry's document
// there when the trash keeps them. Files kept only for an undo go to a
// folder of their own, which the trash never gets.
Status Journal::KeepOldFiles(std::vector<Kept>* kept, fs::path* kept_folder, fs::path* undo_folder,
                             std::string* entry_id) {
  std::set<std::string> names;
  for (const Change& change : changes_) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(change.target, ec))) continue;  // a new file
    if (!Step("keep")) return Cut();
    const bool in_trash = change.keep_old == KeepOld::kInTrash;
    fs::path* folder = in_trash ? kept_folder : undo_folder;
    if (Status opened = OpenKeptFolder(folder); !opened.ok()) return opened;
    // Flat names, unique within the entry, never its document's.
    std::string name = PathToUtf8(change.target.filename());
    for (int n = 1; name == kTrashEntryDocument || names.contains(name); ++n)
      name = std::to_string(n) + "-" + PathToUtf8(change.target.filename());
    names.insert(name);
    const fs::path file = *folder / PathFromUtf8(name);
    if (!LinkFile(change.target, file).ok()) {
      Result<std::string> bytes = ReadFile(change.target);
      if (!bytes.ok()) return bytes.status();
      if (Status copied = WriteStagedFile(file, change.target, *bytes); !copied.ok()) return copied;
    }
    const std::uint64_t bytes = fs::file_size(file, ec);
    if (ec) return Status::IoError(PathError(file, ec.message()));
    if (Status noted = journal_->Append(StepLine("old", {Relative(file), Relative(change.target)}));
        !noted.ok()) {
      return noted;
    }
    if (in_trash) kept->push_back(Kept{file, change.target, change.location, bytes});
  }
  if (!undo_folder->empty()) {
    if (Status synced = SyncFolder(*undo_folder); !synced.ok()) return synced;
  }
  // A trash that leads out of the library keeps nothing, and the write
  // that would lose files to it is refused.
  const bool always = keeping_ && keeping_->always;
  if ((!kept->empty() || always) && trash_error_) return *trash_error_;
  if ((kept->empty() && !always) || !trash_folder_) {
    return kept_folder->empty() ? Status() : SyncFolder(*kept_folder);
  }
  if (Status opened = OpenKeptFolder(kept_folder); !opened.ok()) return opened;
  TrashEntry entry;
  const auto now = std::chrono::system_clock::now();
  std::uint64_t total = 0;
  for (const Kept& k : *kept) {
    entry.files.push_back(TrashFile{PathToUtf8(k.file.filename()), k.location, k.bytes});
    total += k.bytes;
  }
  if (total <= keeping_->max_bytes || always) {
    entry.id = NewTrashEntryId(now, total);
    entry.kind = keeping_->kind;
    entry.what = keeping_->what;
    entry.when = TrashTime(now);
    entry.route = keeping_->route;
    entry.data = keeping_->data;
    const fs::path document = *kept_folder / kTrashEntryDocument;
    if (Status written =
            WriteStagedFile(document, document,
                            json::WriteStored(TrashEntryJson(entry), 2, kDocumentLineEnd) + '\n');
        !written.ok()) {
      return written;
    }
    if (Status noted = journal_->Append(
            StepLine("trash", {Relative(*kept_folder), Relative(*trash_folder_), entry.id}));
        !noted.ok()) {
      return noted;
    }
    *entry_id = entry.id;
  }
  return SyncFolder(*kept_folder);
}

Status Journal::Commit() {
  if (finished_) return Status::Internal(PathError(dir_, "the write is over"));
  if (changes_.empty()) {
    finished_ = true;
    if (journal_) {
      journal_.reset();
      return RemoveFile(dir_ / kJournalName);
    }
    return Status();
  }
  std::vector<Kept> kept;
  fs::path kept_folder;
  fs::path undo_folder;
  std::string entry_id;
  Status keeping = KeepOldFiles(&kept, &kept_folder, &undo_folder, &entry_id);
  if (!keeping.ok()) {
    if (!finished_) RollBack();
    return keeping;
  }
  // The point of no return: the journal names every rename and is synced,
  // with the names of the temporaries and kept files.
  if (!Step("commit")) return Cut();
  std::string steps;
  for (const Change& change : changes_) {
    steps += change.temp.empty()
                 ? StepLine("remove", {Relative(change.target)})
                 : StepLine("rename", {Relative(change.temp), Relative(change.target)});
  }
  steps += kCommit;
  steps += '\n';
  Status committed = journal_->Append(steps);
  if (committed.ok()) committed = journal_->Sync();
  std::set<fs::path> folders = {dir_};
  for (const Change& change : changes_) folders.insert(change.target.parent_path());
  if (committed.ok()) committed = SyncFolders(folders);
  if (!committed.ok()) {
    RollBack();
    return committed;
  }
  Status applied = Apply(kept_folder, undo_folder, entry_id);
  if (finished_) return applied;  // cut
  if (!applied.ok()) return Undo(std::move(applied));
  finished_ = true;
  if (!entry_id.empty()) {
    kept_entry_ = entry_id;
    // Counting and purging are the trash's own business: a failure there
    // costs the write nothing, and the next count makes up for it.
    if (Result<DirectoryLock> trash = LockTrash(keeping_->static_root, keeping_->lock_timeout);
        trash.ok()) {
      (void)CountAndPurge(keeping_->static_root, TrashEntryIdBytes(entry_id), keeping_->max_bytes,
                          *trash);
    }
  }
  return Status();
}

Status Journal::Apply(const fs::path& kept_folder, const fs::path& undo_folder,
                      const std::string& entry_id) {
  int renamed = 0;
  for (const Change& change : changes_) {
    if (!Step(change.temp.empty() ? "remove" : "rename " + std::to_string(++renamed))) return Cut();
    Status done =
        change.temp.empty() ? RemoveFile(change.target) : RenameOver(change.temp, change.target);
    if (!done.ok()) return done;
  }
  for (Change& change : changes_) {
    if (change.held) change.held->Release();  // in place now
  }
  std::set<fs::path> folders = {dir_};
  for (const Change& change : changes_) folders.insert(change.target.parent_path());
  if (!Step("sync")) return Cut();
  if (Status synced = SyncFolders(folders); !synced.ok()) return synced;
  if (!kept_folder.empty()) {
    if (!Step("trash")) return Cut();
    if (!entry_id.empty()) {
      if (Status moved = MoveIntoTrash(kept_folder, *trash_folder_, entry_id); !moved.ok())
        return moved;
    } else {
      RemoveTree(kept_folder);
    }
  }
  if (!undo_folder.empty()) RemoveTree(undo_folder);
  if (!Step("end")) return Cut();
  journal_.reset();
  return RemoveFile(dir_ / kJournalName);
}

Status Journal::Undo(Status failure) {
  finished_ = true;
  // With "undo" on record, the roll back from the kept files is what any
  // later recovery does too, should this one be cut short.
  const bool undo =
      journal_ && journal_->Append(std::string(kUndo) + "\n").ok() && journal_->Sync().ok();
  journal_.reset();
  Status recovered = Recover(root_, dir_);
  // Without it the write is finished instead, now or at the next access.
  if (!undo && recovered.ok()) return Status();
  return failure;
}

void Journal::RollBack() {
  finished_ = true;
  journal_.reset();
  for (const Change& change : changes_) {
    if (!change.temp.empty()) (void)RemoveFile(change.temp);
  }
  (void)Recover(root_, dir_);
}

}  // namespace studio::storage
