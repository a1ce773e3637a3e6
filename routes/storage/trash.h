// The library's trash: what writes replace or remove, kept instead of lost.
//
//   <static folder>/.trash/                  never served, never listed
//   <static folder>/.trash/<entry id>/entry.json    what the entry holds
//   <static folder>/.trash/<entry id>/<file>...     the files, as they were
//   <static folder>/.trash/.usage.json       the bytes held, a running count
//   <static folder>/.trash/.studio.lock      the trash's lock
//
// An entry is made by a journal's commit (journal.h), in the same step as
// the write that replaces or removes its files: a crash loses neither. It
// holds every file one write took away, with where each lay. Entries appear
// whole (renamed into place) and leave only by PurgeOldest or
// RemoveTrashEntry; the purge, bounded by the host's --trash-max-mb, is the
// one deletion of library data anywhere.
//
// Lock order: a folder's lock (WriteLock) before the trash's, never the
// other way round.

#ifndef STUDIO_ROUTES_STORAGE_TRASH_H_
#define STUDIO_ROUTES_STORAGE_TRASH_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/storage/platform.h"
#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// What an entry stands for: files a write replaced ("replaced"), a
// catalogue record with the files it named ("asset"), or a removed pack
// ("pack").
enum class TrashKind { kReplaced, kAsset, kPack };
std::string_view TrashKindName(TrashKind kind);
std::optional<TrashKind> TrashKindFromName(std::string_view name);

// One file of an entry.
struct TrashFile {
  std::string name;  // its name in the entry's folder
  std::string from;  // where it lay, relative to the static folder, "/" between names
  std::uint64_t bytes = 0;
};

// One entry, as entry.json records it.
struct TrashEntry {
  // The entry folder's name: the UTC time it was made, 32 random bits and
  // the bytes of its files ("20250102T150405.123456Z-9f3a0c1d-8192"), so
  // that names sort oldest first and a listing of names alone counts the
  // trash.
  std::string id;
  TrashKind kind = TrashKind::kReplaced;
  std::string what;   // what it is, for people: "assets/packs/shapes", "assets/icon.png"
  std::string when;   // ISO 8601, UTC, milliseconds: "2025-01-02T15:04:05.123Z"
  std::string route;  // the route whose write made it: "/api/studio/save-pack"
  std::vector<TrashFile> files;
  json::Value data;  // what else the kind keeps (a removed record); null if nothing

  std::uint64_t bytes() const;
};

// The name of an entry's document in its folder.
inline constexpr char kTrashEntryDocument[] = "entry.json";

// The trash of the static folder `static_root`.
fs::path TrashFolder(const fs::path& static_root);

// A new entry id for files of `bytes` made at `when`.
std::string NewTrashEntryId(std::chrono::system_clock::time_point when, std::uint64_t bytes);
// True for a name of the entry id form; the bytes such an id records.
bool IsTrashEntryId(std::string_view name);
std::uint64_t TrashEntryIdBytes(std::string_view id);
// `when` as an entry's "when" records it.
std::string TrashTime(std::chrono::system_clock::time_point when);

// entry.json's content, and back. Members: "id", "kind", "what", "when",
// "route", "files" ([{"name", "from", "bytes"}...]), and "data" unless null.
json::Value TrashEntryJson(const TrashEntry& entry);
Result<TrashEntry> TrashEntryFromJson(const json::Value& document, const fs::path& path);

// The entries of the trash of `static_root`, newest first; folders whose
// entry.json cannot be read are passed over. An empty list when there is no
// trash.
Result<std::vector<TrashEntry>> ListTrash(const fs::path& static_root);
// One entry by id: kNotFound when there is none.
Result<TrashEntry> ReadTrashEntry(const fs::path& static_root, std::string_view id);

// The trash's lock, held to count its bytes, purge, or take an entry out.
// Creates the trash folder when missing. Waits at most `timeout`.
Result<DirectoryLock> LockTrash(const fs::path& static_root, std::chrono::milliseconds timeout);

// Counts an entry of `bytes` just put in place, then purges the oldest
// entries while the trash holds more than `max_bytes`. The caller holds
// the trash's lock (`held`). The count is a running figure that crashes can
// leave short; it is made anew from the entry names every 64 entries and
// before any purge, so the bound holds to within what a crash left
// uncounted since then.
Status CountAndPurge(const fs::path& static_root, std::uint64_t bytes, std::uint64_t max_bytes,
                     const DirectoryLock& held);

// Takes the entry `id` out of the trash (a restore's last step), its
// folder gone at once. The caller holds the trash's lock.
Status RemoveTrashEntry(const fs::path& static_root, std::string_view id,
                        const DirectoryLock& held);

// Takes the entry `id` out of the trash by renaming its folder, with all it
// holds, to `to`, where nothing may be (a removed pack's restore): false,
// with nothing moved, when `to` lies on another volume. The caller holds
// the trash's lock.
Result<bool> MoveTrashEntryOut(const fs::path& static_root, std::string_view id, const fs::path& to,
                               const DirectoryLock& held);

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_TRASH_H_
