// The library's trash as its users see it: the entries listed newest
// first, and one put back where it came from, unless what it would take
// has been taken meanwhile.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routes/catalogue_edits.h"
#include "routes/catalogue_records.h"
#include "routes/library_answers.h"
#include "routes/library_handlers.h"
#include "routes/pack_rules.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/journal.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/trash.h"
#include "studio/json/writer.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
namespace storage = studio::storage;
using studio::Result;
using studio::Status;
using studio::json::Array;
using studio::json::Object;
using studio::json::Value;

// The static folders whose trash the library has: the working directory's,
// where records and uploads keep theirs, and the application's, where packs
// keep theirs. The host makes them one folder; should they differ, both
// trashes are the library's.
std::vector<fs::path> TrashRoots(const studio::Application& app) {
  std::vector<fs::path> roots = {storage::StaticRoot()};
  Result<fs::path> app_root = StaticRoot(app);
  if (app_root.ok() && *app_root != roots[0]) roots.push_back(std::move(*app_root));
  return roots;
}

Object EntrySummary(const storage::TrashEntry& entry) {
  Object summary;
  summary.append("id", entry.id);
  summary.append("kind", std::string(storage::TrashKindName(entry.kind)));
  summary.append("what", entry.what);
  summary.append("when", entry.when);
  summary.append("route", entry.route);
  summary.append("bytes", static_cast<std::int64_t>(entry.bytes()));
  return summary;
}

studio::Response ListTrashEntries(const studio::Context& ctx) {
  std::vector<storage::TrashEntry> entries;
  for (const fs::path& root : TrashRoots(ctx.app)) {
    Result<std::vector<storage::TrashEntry>> listed = storage::ListTrash(root);
    if (!listed.ok()) return FailureAnswer(Status::Internal(listed.message()));
    for (storage::TrashEntry& entry : *listed) entries.push_back(std::move(entry));
  }
  // Ids begin with the time they were made.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.id > b.id; });
  Array listing;
  for (const storage::TrashEntry& entry : entries) listing.push_back(EntrySummary(entry));
  return studio::JsonResponse(std::move(listing));
}

// One thing a restore would take that is taken: {"kind": ..., "name": ...}.
Value Clash(const char* kind, std::string name) {
  Object clash;
  clash.append("kind", kind);
  clash.append("name", std::move(name));
  return clash;
}

studio::Response Conflict(Array clashes) {
  Object body;
  body.append("error", "Conflict");
  body.append("clashes", std::move(clashes));
  return studio::JsonResponse(std::move(body), 409);
}

studio::Response Restored(const storage::TrashEntry& entry) {
  Object body;
  body.append("success", true);
  body.append("kind", std::string(storage::TrashKindName(entry.kind)));
  body.append("what", entry.what);
  return studio::JsonResponse(std::move(body));
}

// The path below `root` of an entry file's "from" ("assets/a.png").
Result<fs::path> Origin(const fs::path& root, const storage::TrashFile& file) {
  if (!IsViewPath(file.from)) {
    return Status::Internal("the trash entry names no place in the library: " + file.from);
  }
  Result<fs::path> target = storage::ResolveBeneath(root, root / storage::PathFromUtf8(file.from));
  if (!target.ok()) return Status::Internal(target.message());
  return target;
}

// Stages every file of `entry` back at its origin in `journal`, and the
// entry's own files, its document too, for removal; the old files at the
// origins are kept as `keep_old` says.
Status StageBack(const fs::path& root, const storage::TrashEntry& entry, storage::Journal& journal,
                 storage::Journal::KeepOld keep_old) {
  const fs::path folder = storage::TrashFolder(root) / storage::PathFromUtf8(entry.id);
  for (const storage::TrashFile& file : entry.files) {
    Result<fs::path> target = Origin(root, file);
    if (!target.ok()) return target.status();
    if (Status made = storage::CreateDirectories(target->parent_path()); !made.ok()) return made;
    const fs::path kept = folder / storage::PathFromUtf8(file.name);
    Result<std::string> bytes = storage::ReadFile(kept);
    if (!bytes.ok()) return bytes.status();
    if (Status staged = journal.Stage(*target, file.from, *bytes, keep_old); !staged.ok())
      return staged;
    if (Status removed = journal.Remove(kept, file.from, storage::Journal::KeepOld::kForUndo);
        !removed.ok()) {
      return removed;
    }
  }
  return journal.Remove(folder / storage::kTrashEntryDocument, storage::kTrashEntryDocument,
                        storage::Journal::KeepOld::kForUndo);
}

// A catalogue record back where it stood (or last, when the catalogue has
// shrunk since), with the images only it named.
studio::Response RestoreRecord(const studio::Context& ctx, const fs::path& root,
                               const std::string& id) {
  Result<storage::WriteLock> lock = storage::WriteLock::Acquire(root, root, LockTimeout(ctx.app));
  if (!lock.ok()) return FailureAnswer(lock.status());
  const fs::path images = storage::StaticAssetFolder();
  Result<storage::WriteLock> images_lock =
      storage::WriteLock::Acquire(root, images, LockTimeout(ctx.app), /*create=*/true);
  if (!images_lock.ok()) return FailureAnswer(images_lock.status());
  Result<storage::DirectoryLock> trash = storage::LockTrash(root, LockTimeout(ctx.app));
  if (!trash.ok()) return FailureAnswer(trash.status());
  // Read again under the locks: another restore may have taken it.
  Result<storage::TrashEntry> entry = storage::ReadTrashEntry(root, id);
  if (!entry.ok()) return FailureAnswer(entry.status());
  const Value* record = entry->data.find("record");
  const Value* index = entry->data.find("index");
  if (record == nullptr || record->find("id") == nullptr) {
    return FailureAnswer(Status::Internal(id + ": the trash entry holds no record"));
  }

  Result<fs::path> path = CatalogueFile();
  if (!path.ok()) return FailureAnswer(path.status());
  Result<StoredCatalogue> catalogue = StoredCatalogue::Read(std::move(*path));
  if (!catalogue.ok()) return FailureAnswer(catalogue.status());
  // Back where it stood, or last when the catalogue has shrunk since.
  std::optional<std::size_t> at;
  if (index != nullptr && index->kind() == Value::Kind::kInteger && index->as_integer() >= 0) {
    at = static_cast<std::size_t>(index->as_integer());
  }
  Result<std::optional<std::string>> text = catalogue->WithInserted(at, *record);
  if (!text.ok()) return FailureAnswer(text.status());
  Array clashes;
  if (!*text) {
    clashes.push_back(Clash("id", studio::json::TextOf(*record->find("id"))));
  }
  for (const storage::TrashFile& file : entry->files) {
    Result<fs::path> target = Origin(root, file);
    if (!target.ok()) return FailureAnswer(target.status());
    if (storage::Exists(*target)) clashes.push_back(Clash("file", file.from));
  }
  if (!clashes.empty()) return Conflict(std::move(clashes));

  storage::Journal journal(*lock);
  if (Status back = StageBack(root, *entry, journal, storage::Journal::KeepOld::kForUndo);
      !back.ok()) {
    return FailureAnswer(back);
  }
  if (Status staged = journal.Stage(catalogue->path(), storage::kCatalogueName, **text,
                                    storage::Journal::KeepOld::kForUndo);
      !staged.ok()) {
    return FailureAnswer(staged);
  }
  if (Status committed = journal.Commit(); !committed.ok()) return FailureAnswer(committed);
  // The entry's folder is empty now; what a failure here leaves is never
  // listed.
  (void)storage::RemoveTrashEntry(root, id, *trash);
  return Restored(*entry);
}

// A removed pack's folder renamed back into the packs folder.
studio::Response RestorePack(const studio::Context& ctx, const fs::path& root,
                             const std::string& id) {
  Result<storage::DirectoryLock> trash = storage::LockTrash(root, LockTimeout(ctx.app));
  if (!trash.ok()) return FailureAnswer(trash.status());
  Result<storage::TrashEntry> entry = storage::ReadTrashEntry(root, id);
  if (!entry.ok()) return FailureAnswer(entry.status());
  const Value* folder = entry->data.find("folder");
  if (folder == nullptr || !folder->is_string() ||
      !storage::IsSingleComponent(folder->as_string())) {
    return FailureAnswer(Status::Internal(id + ": the trash entry names no pack folder"));
  }
  Result<fs::path> pack_dir = storage::ResolveBeneath(root, PackFolder(root, folder->as_string()));
  if (!pack_dir.ok()) return FailureAnswer(Status::Internal(pack_dir.message()));
  if (storage::Exists(*pack_dir)) {
    Array clashes;
    clashes.push_back(Clash("pack", folder->as_string()));
    return Conflict(std::move(clashes));
  }
  if (Status made = storage::CreateDirectories(pack_dir->parent_path()); !made.ok())
    return FailureAnswer(made);
  Result<bool> moved = storage::MoveTrashEntryOut(root, id, *pack_dir, *trash);
  if (!moved.ok()) return FailureAnswer(Status::Internal(moved.message()));
  if (!*moved) {
    return FailureAnswer(
        Status::Internal(storage::PathError(*pack_dir, "lies on another volume than the trash")));
  }
  (void)storage::SyncFolder(pack_dir->parent_path());
  (void)storage::RemoveFile(*pack_dir / storage::kTrashEntryDocument);
  return Restored(*entry);
}

// The deepest folder that holds every file of `entry` (a save's pack
// folder, the asset folder of an upload).
Result<fs::path> CommonFolder(const fs::path& root, const storage::TrashEntry& entry) {
  std::optional<fs::path> common;
  for (const storage::TrashFile& file : entry.files) {
    Result<fs::path> target = Origin(root, file);
    if (!target.ok()) return target.status();
    fs::path parent = target->parent_path();
    if (!common) {
      common = parent;
      continue;
    }
    while (!common->empty() && !storage::IsBeneath(*common, parent))
      *common = common->parent_path();
  }
  if (!common || common->empty()) return root;
  return *common;
}

// Files a write replaced, put back over what replaced them, which goes to
// the trash in turn: nothing is lost, so nothing clashes.
studio::Response RestoreReplaced(const studio::Context& ctx, const fs::path& root,
                                 const storage::TrashEntry& found) {
  Result<fs::path> folder = CommonFolder(root, found);
  if (!folder.ok()) return FailureAnswer(folder.status());
  Result<storage::WriteLock> lock =
      storage::WriteLock::Acquire(root, *folder, LockTimeout(ctx.app), /*create=*/true);
  if (!lock.ok()) return FailureAnswer(lock.status());
  Result<storage::DirectoryLock> trash = storage::LockTrash(root, LockTimeout(ctx.app));
  if (!trash.ok()) return FailureAnswer(trash.status());
  Result<storage::TrashEntry> entry = storage::ReadTrashEntry(root, found.id);
  if (!entry.ok()) return FailureAnswer(entry.status());
  storage::Keeping keeping;
  keeping.static_root = root;
  keeping.what = entry->what;
  keeping.route = std::string(kTrashRoutePrefix) + entry->id + "/restore";
  keeping.max_bytes = ctx.app.trash_max_bytes;
  keeping.lock_timeout = LockTimeout(ctx.app);
  // The journal's commit takes the trash's lock for the entry it makes;
  // the folder's lock keeps other restores of this entry out meanwhile.
  { storage::DirectoryLock released = std::move(*trash); }
  storage::Journal journal(*lock, std::move(keeping));
  if (Status back = StageBack(root, *entry, journal, storage::Journal::KeepOld::kInTrash);
      !back.ok()) {
    return FailureAnswer(back);
  }
  if (Status committed = journal.Commit(); !committed.ok()) return FailureAnswer(committed);
  if (Result<storage::DirectoryLock> again = storage::LockTrash(root, LockTimeout(ctx.app));
      again.ok()) {
    (void)storage::RemoveTrashEntry(root, entry->id, *again);
  }
  return Restored(*entry);
}

studio::Response RestoreEntry(const studio::Context& ctx) {
  const std::string* id = ctx.request.path_param("entry");
  if (id == nullptr || !storage::IsTrashEntryId(*id))
    return FailureAnswer(Status::NotFound("no such entry"));
  for (const fs::path& root : TrashRoots(ctx.app)) {
    Result<storage::TrashEntry> entry = storage::ReadTrashEntry(root, *id);
    if (entry.code() == studio::StatusCode::kNotFound) continue;
    if (!entry.ok()) return FailureAnswer(Status::Internal(entry.message()));
    switch (entry->kind) {
      case storage::TrashKind::kAsset:
        return RestoreRecord(ctx, root, *id);
      case storage::TrashKind::kPack:
        return RestorePack(ctx, root, *id);
      case storage::TrashKind::kReplaced:
        return RestoreReplaced(ctx, root, *entry);
    }
  }
  return FailureAnswer(Status::NotFound("no such entry"));
}

}  // namespace

studio::Response list_trash(const studio::Context& ctx) { return Guarded(&ListTrashEntries, ctx); }

studio::Response restore_trash_entry(const studio::Context& ctx) {
  return Guarded(&RestoreEntry, ctx);
}

}  // namespace studio_service
