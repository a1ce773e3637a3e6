/*
 * Names, reads, lists, counts and purges the entries of a trash folder under the static root. An
 * entry is a folder whose name carries its time, a random part and its byte count, so order and
 * size come from names alone; a JSON document inside holds the rest. A small usage file keeps a
 * running total between purges and is only a hint, since the names can rebuild it. LockTrash comes
 * first: its lock is passed to the functions that purge, remove or move entries out and update
 * that total. Reading and listing take no lock.
 */
#include "routes/storage/trash.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/temp_names.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"

namespace studio::storage {
namespace {

using std::chrono::system_clock;

// The running count of what the trash holds.
constexpr char kUsageName[] = ".usage.json";
// Entries counted since the count was last made from the names.
constexpr std::int64_t kRecountEvery = 64;

struct Clock {
  int year;
  unsigned month, day;
  long long hour, minute, second, microsecond;
};

// Splits a time point into UTC calendar and clock fields. Flooring, unlike truncation, puts a
// moment before 1970 on the preceding day, so the time of day is never negative. 1.5 seconds after
// the epoch gives 1970-01-01, second 1, microsecond 500000.
Clock ToClock(system_clock::time_point when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::microseconds>(when - day)};
  return {int(date.year()),
          unsigned(date.month()),
          unsigned(date.day()),
          static_cast<long long>(time.hours().count()),
          static_cast<long long>(time.minutes().count()),
          static_cast<long long>(time.seconds().count()),
          static_cast<long long>(time.subseconds().count())};
}

// Empty text fails, so a field checked with this must have at least one character.
bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";

Result<fs::path> ResolvedTrash(const fs::path& static_root) {
  return ResolveBeneath(static_root, TrashFolder(static_root));
}

// The default `counted` already equals the limit, so a lost or unreadable usage file forces a
// count from the names at the next CountAndPurge instead of starting from a false zero.
struct Usage {
  std::int64_t bytes = 0;
  std::int64_t entries = 0;
  std::int64_t counted = kRecountEvery;  // since the last count from names
};

// One missing or non-integer member discards the whole hint; a half-filled Usage never gets out.
std::optional<Usage> ReadUsage(const fs::path& trash) {
  Result<std::string> text = ReadFile(trash / kUsageName);
  if (!text.ok()) return std::nullopt;
  Result<json::Value> value = json::Parse(*text);
  if (!value.ok()) return std::nullopt;
  Usage usage;
  for (auto [name, field] : {std::pair{"bytes", &usage.bytes}, std::pair{"entries", &usage.entries},
                             std::pair{"counted", &usage.counted}}) {
    const json::Value* member = value->find(name);
    if (member == nullptr || member->kind() != json::Value::Kind::kInteger) return std::nullopt;
    *field = member->as_integer();
  }
  return usage;
}

// A hint, made anew from the names when lost: replaced without a sync.
void WriteUsage(const fs::path& trash, const Usage& usage) {
  json::Object object;
  object.append("bytes", usage.bytes);
  object.append("entries", usage.entries);
  object.append("counted", usage.counted);
  // Should a crash leave this file behind, its name has the temporary form, and the next
  // CountNames finds it as a leftover.
  const fs::path temp = trash / NewTempName(TempPrefix(kUsageName));
  {
    Result<AppendFile> file = AppendFile::Create(temp);
    if (!file.ok()) return;
    if (!file->Append(json::WriteCompact(json::Value(std::move(object)))).ok()) {
      file->Close();
      (void)RemoveFile(temp);
      return;
    }
  }
  // The block above has ended, so the AppendFile is destroyed before its file is renamed. On
  // failure the previous usage file stays, and the caller isn't told.
  if (!RenameOver(temp, trash / kUsageName).ok()) (void)RemoveFile(temp);
}

// The entries by name, oldest first, with the bytes each holds; leftovers
// of purges and counts are removed on the way.
Result<std::vector<std::pair<std::string, std::uint64_t>>> CountNames(const fs::path& trash) {
  Result<std::vector<std::string>> names = ListDirectory(trash);
  if (!names.ok()) return names.status();
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  bool leftovers = false;
  // Names of neither form, the usage file among them, are passed over and add nothing to the
  // total.
  for (std::string& name : *names) {
    if (IsTrashEntryId(name)) {
      const std::uint64_t bytes = TrashEntryIdBytes(name);
      entries.emplace_back(std::move(name), bytes);
    } else if (LooksLikeTempName(name)) {
      leftovers = true;
    }
  }
  if (leftovers) RemoveAbandonedTemps(trash);
  // Names start with fixed-width time fields, largest unit first, so byte order is time order for
  // four-digit years. Entries of the same microsecond fall in the order of their random digits.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Takes the folder of entry `name` away at once, then removes it.
Status RemoveEntryFolder(const fs::path& trash, const std::string& name) {
  // The new name starts with a dot and so fails IsTrashEntryId: an entry whose removal stops
  // halfway is no longer listed, read or counted.
  const fs::path going = trash / NewTempName(TempPrefix(name));
  Result<bool> moved = MoveFolder(trash / name, going);
  if (!moved.ok()) return moved.status();
  if (!*moved) return Status::IoError(PathError(trash / name, "cannot be moved"));
  std::error_code ec;
  fs::remove_all(going, ec);  // a rest is a leftover that the next count removes
  return Status();
}

}  // namespace

std::string_view TrashKindName(TrashKind kind) {
  switch (kind) {
    case TrashKind::kReplaced:
      return "replaced";
    case TrashKind::kAsset:
      return "asset";
    case TrashKind::kPack:
      return "pack";
  }
  // Reached only by a value outside the enumerators.
  return "replaced";
}

std::optional<TrashKind> TrashKindFromName(std::string_view name) {
  // A new kind must be added to this list as well as to TrashKindName, or documents written with
  // it can't be read back.
  for (TrashKind kind : {TrashKind::kReplaced, TrashKind::kAsset, TrashKind::kPack}) {
    if (TrashKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::uint64_t TrashEntry::bytes() const {
  std::uint64_t total = 0;
  for (const TrashFile& file : files) total += file.bytes;
  return total;
}

fs::path TrashFolder(const fs::path& static_root) { return static_root / kTrashFolderName; }

// 1500 bytes at 06:07:08.000009 on 5 March 2024 give "20240305T060708.000009Z-", eight random hex
// digits, then "-1500". The random part keeps apart entries made in the same microsecond. With a
// four-digit year the longest name is 53 characters, which fits the buffer.
std::string NewTrashEntryId(system_clock::time_point when, std::uint64_t bytes) {
  const Clock c = ToClock(when);
  std::random_device device;
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02lld%02lld%02lld.%06lldZ-%08x-%llu", c.year,
                c.month, c.day, c.hour, c.minute, c.second, c.microsecond,
                static_cast<unsigned>(device()), static_cast<unsigned long long>(bytes));
  return text;
}

// yyyymmddThhmmss.uuuuuuZ-xxxxxxxx-bytes
bool IsTrashEntryId(std::string_view name) {
  // The part before the byte count is 33 characters; the count has 1 to 20 digits, 20 being the
  // length of the largest 64-bit value. Testing the size first also keeps the fixed positions
  // below within the name. Only the form is checked, not the calendar: month 99 passes.
  if (name.size() < 34 || name.size() > 33 + 20) return false;
  return AllOf(name.substr(0, 8), kDigits) && name[8] == 'T' && AllOf(name.substr(9, 6), kDigits) &&
         name[15] == '.' && AllOf(name.substr(16, 6), kDigits) && name.substr(22, 2) == "Z-" &&
         AllOf(name.substr(24, 8), "0123456789abcdef") && name[32] == '-' &&
         AllOf(name.substr(33), kDigits);
}

// Reads the decimal digits after the fixed part: "1500" goes through 1, 15 and 150 to 1500. A name
// of another form gives 0.
std::uint64_t TrashEntryIdBytes(std::string_view id) {
  if (!IsTrashEntryId(id)) return 0;
  std::uint64_t bytes = 0;
  for (char c : id.substr(33)) bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
  return bytes;
}

// Integer division cuts microseconds down to milliseconds, so 999999 becomes 999 and never rounds
// up to a four-digit 1000.
std::string TrashTime(system_clock::time_point when) {
  const Clock c = ToClock(when);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", c.year, c.month,
                c.day, c.hour, c.minute, c.second, c.microsecond / 1000);
  return text;
}

json::Value TrashEntryJson(const TrashEntry& entry) {
  json::Array files;
  for (const TrashFile& file : entry.files) {
    json::Object object;
    object.append("name", file.name);
    object.append("from", file.from);
    object.append("bytes", static_cast<std::int64_t>(file.bytes));
    files.push_back(json::Value(std::move(object)));
  }
  json::Object document;
  document.append("id", entry.id);
  document.append("kind", std::string(TrashKindName(entry.kind)));
  document.append("what", entry.what);
  document.append("when", entry.when);
  document.append("route", entry.route);
  document.append("files", std::move(files));
  // Null data is left out, and TrashEntryFromJson then leaves the field at its default, so the two
  // stay in step.
  if (!entry.data.is_null()) document.append("data", entry.data);
  return json::Value(std::move(document));
}

Result<TrashEntry> TrashEntryFromJson(const json::Value& document, const fs::path& path) {
  // Null stands for both a missing member and one that isn't a string; the callers treat the two
  // alike.
  const auto text = [&](std::string_view name) -> const std::string* {
    const json::Value* member = document.find(name);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
  };
  const auto broken = [&](std::string_view what) {
    return Status::InvalidArgument(PathError(path, std::string(what) + " is missing or wrong"));
  };
  TrashEntry entry;
  for (auto [name, field] : {std::pair{"id", &entry.id}, std::pair{"what", &entry.what},
                             std::pair{"when", &entry.when}, std::pair{"route", &entry.route}}) {
    const std::string* value = text(name);
    if (value == nullptr) return broken(name);
    *field = *value;
  }
  const std::string* kind_name = text("kind");
  const std::optional<TrashKind> kind =
      kind_name != nullptr ? TrashKindFromName(*kind_name) : std::nullopt;
  if (!kind) return broken("\"kind\"");
  entry.kind = *kind;
  const json::Value* files = document.find("files");
  if (files == nullptr || !files->is_array()) return broken("\"files\"");
  // One bad file fails the whole entry, while an empty array is accepted. Negative sizes are
  // refused because the cast to unsigned would turn -1 into a huge count.
  for (const json::Value& file : files->as_array()) {
    const json::Value* name = file.find("name");
    const json::Value* from = file.find("from");
    const json::Value* bytes = file.find("bytes");
    if (name == nullptr || !name->is_string() || from == nullptr || !from->is_string() ||
        bytes == nullptr || bytes->kind() != json::Value::Kind::kInteger ||
        bytes->as_integer() < 0) {
      return broken("a file");
    }
    entry.files.push_back(TrashFile{name->as_string(), from->as_string(),
                                    static_cast<std::uint64_t>(bytes->as_integer())});
  }
  if (const json::Value* data = document.find("data")) entry.data = *data;
  return entry;
}

Result<TrashEntry> ReadTrashEntry(const fs::path& static_root, std::string_view id) {
  // Checked before the id becomes part of a path: the accepted form has no slash and can't be
  // "..", so the id names a direct child of the trash.
  if (!IsTrashEntryId(id)) return Status::NotFound(std::string(id) + ": no such trash entry");
  Result<fs::path> trash = ResolvedTrash(static_root);
  if (!trash.ok()) return trash.status();
  const fs::path path = *trash / PathFromUtf8(id) / kTrashEntryDocument;
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    // A folder without its document is reported just like an unknown id, though CountNames still
    // counts it by its name.
    if (text.code() == StatusCode::kNotFound)
      return Status::NotFound(std::string(id) + ": no such trash entry");
    return text.status();
  }
  Result<json::Value> document = json::Parse(*text);
  if (!document.ok()) return Status(document.code(), PathError(path, document.message()));
  return TrashEntryFromJson(*document, path);
}

Result<std::vector<TrashEntry>> ListTrash(const fs::path& static_root) {
  Result<fs::path> trash = ResolvedTrash(static_root);
  if (!trash.ok()) return trash.status();
  std::vector<TrashEntry> entries;
  if (!IsDirectory(*trash)) return entries;
  Result<std::vector<std::string>> names = ListDirectory(*trash);
  if (!names.ok()) return names.status();
  // An ascending sort through reverse iterators leaves the vector in descending order.
  std::sort(names->rbegin(), names->rend());  // newest first
  for (const std::string& name : *names) {
    if (!IsTrashEntryId(name)) continue;
    Result<TrashEntry> entry = ReadTrashEntry(static_root, name);
    // An entry that can't be read is skipped, so one broken document, or an entry purged since the
    // names were listed, doesn't fail the whole list.
    if (entry.ok()) entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<DirectoryLock> LockTrash(const fs::path& static_root, std::chrono::milliseconds timeout) {
  Result<fs::path> trash = ResolvedTrash(static_root);
  if (!trash.ok()) return trash.status();
  if (Status made = CreateDirectories(*trash); !made.ok()) return made;
  return DirectoryLock::Acquire(*trash, timeout);
}

// Accounts for an entry of `bytes` bytes that must already be in the trash under its final name,
// because a recount replaces the sums added here with what the names say. The lock parameter keeps
// the read and rewrite of the usage file from interleaving with another holder's.
Status CountAndPurge(const fs::path& static_root, std::uint64_t bytes, std::uint64_t max_bytes,
                     const DirectoryLock&) {
  Result<fs::path> trash = ResolvedTrash(static_root);
  if (!trash.ok()) return trash.status();
  Usage usage = ReadUsage(*trash).value_or(Usage{});
  usage.bytes += static_cast<std::int64_t>(bytes);
  usage.entries += 1;
  usage.counted += 1;
  // The cheap path trusts the hint; a recount happens on the 64th call after the last one, when
  // the sum is negative, or when it passes the limit. Nothing is purged on the hint alone.
  if (usage.counted >= kRecountEvery || usage.bytes < 0 ||
      static_cast<std::uint64_t>(usage.bytes) > max_bytes) {
    Result<std::vector<std::pair<std::string, std::uint64_t>>> entries = CountNames(*trash);
    if (!entries.ok()) return entries.status();
    std::uint64_t total = 0;
    for (const auto& entry : *entries) total += entry.second;
    std::size_t oldest = 0;
    Status purged;
    // The oldest first, and never the newest (which was kept because it fits).
    while (total > max_bytes && oldest + 1 < entries->size() && purged.ok()) {
      // With a limit of 100 and entries of 60, 30 and 40, oldest first, the total of 130 drops to
      // 70 after one removal and the loop stops with two entries left.
      const auto& [name, entry_bytes] = (*entries)[oldest];
      purged = RemoveEntryFolder(*trash, name);
      if (purged.ok()) {
        total -= entry_bytes;
        ++oldest;
      }
    }
    // Written even when a removal failed, so the hint matches the entries still there; the failure
    // is returned afterwards.
    usage = Usage{static_cast<std::int64_t>(total),
                  static_cast<std::int64_t>(entries->size() - oldest), 0};
    WriteUsage(*trash, usage);
    return purged;
  }
  WriteUsage(*trash, usage);
  return Status();
}

namespace {

// The folder of entry `id` in the resolved `trash`; kNotFound when there
// is none.
Result<fs::path> EntryFolder(const fs::path& trash, std::string_view id) {
  const fs::path folder = trash / PathFromUtf8(id);
  if (!IsTrashEntryId(id) || !IsDirectory(folder))
    return Status::NotFound(std::string(id) + ": no such trash entry");
  return folder;
}

// The running count less entry `id`, which has left.
void CountOut(const fs::path& trash, std::string_view id) {
  // Without a readable hint there is nothing to adjust, as the next CountAndPurge recounts anyway.
  // A stale hint may go below zero here, which also leads to a recount. `counted` stays as it is,
  // since it follows additions only.
  if (std::optional<Usage> usage = ReadUsage(trash)) {
    usage->bytes -= static_cast<std::int64_t>(TrashEntryIdBytes(id));
    usage->entries -= 1;
    WriteUsage(trash, *usage);
  }
}

}  // namespace

Status RemoveTrashEntry(const fs::path& static_root, std::string_view id, const DirectoryLock&) {
  Result<fs::path> trash = ResolvedTrash(static_root);
  if (!trash.ok()) return trash.status();
  if (Result<fs::path> folder = EntryFolder(*trash, id); !folder.ok()) return folder.status();
  if (Status removed = RemoveEntryFolder(*trash, std::string(id)); !removed.ok()) return removed;
  CountOut(*trash, id);
  return Status();
}

// Moves the entry's folder to `to` and keeps its contents. False means that MoveFolder moved
// nothing, and the count is then left alone.
Result<bool> MoveTrashEntryOut(const fs::path& static_root, std::string_view id, const fs::path& to,
                               const DirectoryLock&) {
  Result<fs::path> trash = ResolvedTrash(static_root);
  if (!trash.ok()) return trash.status();
  Result<fs::path> folder = EntryFolder(*trash, id);
  if (!folder.ok()) return folder.status();
  Result<bool> moved = MoveFolder(*folder, to);
  if (!moved.ok() || !*moved) return moved;
  // A failure here comes after the folder has moved: the caller gets an error although the entry
  // has left, and the running count stays too high until the next recount.
  if (Status synced = SyncFolder(*trash); !synced.ok()) return synced;
  CountOut(*trash, id);
  return true;
}

}  // namespace studio::storage
