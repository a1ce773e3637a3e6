// Packs as a whole: removed into the trash, exported as one zip file, made
// from such a file.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "routes/library_answers.h"
#include "routes/library_handlers.h"
#include "routes/pack_archive.h"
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
using studio::json::Object;
using studio::json::Value;

// The header field that offers the zip as a download named after its
// pack: `filename` in plain ASCII, and for a name beyond that `filename*`
// with the name itself (RFC 6266).
std::string ContentDisposition(const std::string& folder) {
  const std::string name = folder + ".zip";
  std::string plain;
  bool exact = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool fits = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    // One "_" a character: a UTF-8 sequence's later bytes add none.
    if (fits) {
      plain += c;
    } else if ((byte & 0xC0) != 0x80) {
      plain += '_';
    }
    exact = exact && fits;
  }
  std::string field = "attachment; filename=\"" + plain + "\"";
  if (exact) return field;
  static constexpr char kHex[] = "0123456789ABCDEF";
  field += "; filename*=UTF-8''";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool attr_char = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (attr_char) {
      field += c;
    } else {
      field += '%';
      field += kHex[byte >> 4];
      field += kHex[byte & 15];
    }
  }
  return field;
}

// The image file names that the entries of `manifest` name in their views,
// each once, in order; names that are no file of the pack folder are
// passed over.
std::vector<std::string> ImageNames(const Value& manifest) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  const Value* assets = manifest.find("assets");
  if (assets == nullptr || !assets->is_array()) return names;
  for (const Value& entry : assets->as_array()) {
    const Value* views = entry.find("views");
    if (views == nullptr || !views->is_object()) continue;
    for (const auto& [view, file] : views->as_object()) {
      if (!file.is_string()) continue;
      const std::string& name = file.as_string();
      if (!storage::IsSingleComponent(name) || storage::IsReservedName(name) ||
          name == storage::kManifestName || !seen.insert(name).second) {
        continue;
      }
      names.push_back(name);
    }
  }
  return names;
}

// The pack folder that the request's "folder" names, resolved: kNotFound
// for a name that is no single component, a folder that is not there, or
// one that leads out of the library.
Result<fs::path> NamedPackFolder(const studio::Context& ctx, const fs::path& static_root) {
  const std::string* folder = ctx.request.path_param("folder");
  if (folder == nullptr || !storage::IsSingleComponent(*folder))
    return Status::NotFound("no such pack");
  Result<storage::Located> located =
      storage::LocateBeneath(static_root, PackFolder(static_root, *folder));
  if (!located.ok()) return located.status();
  if (located->type != fs::file_type::directory) return Status::NotFound("no such pack");
  return std::move(located->path);
}

// A pack made from a pack file: its manifest as it will be written (but for
// its "id", the folder, settled when it is written) and the images its
// entries name.
struct ImportPlan {
  std::string pack_id;  // the folder wanted; a number is added on a clash
  Value name;           // null: the folder's name
  Value vendor;
  Value version;
  studio::json::Array entries;
  std::vector<ArchiveFile> images;
};

Status BadManifest(std::string what) {
  return Status::InvalidArgument("the pack file's package.json " + std::move(what));
}

// True when `name` can be a file of a pack folder.
bool IsPackFileName(std::string_view name) {
  return storage::IsSingleComponent(name) && !storage::IsReservedName(name) &&
         name != storage::kManifestName;
}

// The pack that `files` make, by save-pack's rules: identifiers numbered
// where they clash, an entry without all its images left out, "label" and
// "category" defaulting to the identifier and "Other". `pack_id` is the
// form's packId, which wins over the manifest's "id".
Result<ImportPlan> PlanImport(std::vector<ArchiveFile> files, const std::string* pack_id) {
  const ArchiveFile* manifest_file = nullptr;
  std::map<std::string, ArchiveFile*, std::less<>> by_name;
  for (ArchiveFile& file : files) {
    if (file.name == storage::kManifestName) manifest_file = &file;
    by_name.emplace(file.name, &file);
  }
  if (manifest_file == nullptr)
    return Status::InvalidArgument("the pack file holds no package.json");
  Result<Value> parsed = storage::ParseDocument(storage::kManifestName, manifest_file->bytes);
  if (!parsed.ok()) return Status::InvalidArgument("the pack file's " + parsed.message());
  if (!parsed->is_object()) return BadManifest("is not an object");
  const Object& manifest = parsed->as_object();

  ImportPlan plan;
  const Value* manifest_id = manifest.find("id");
  if (pack_id != nullptr && !pack_id->empty()) {
    plan.pack_id = *pack_id;
  } else if (manifest_id != nullptr && manifest_id->is_string()) {
    plan.pack_id = manifest_id->as_string();
  }
  if (plan.pack_id.empty()) return BadManifest("has no \"id\", and no packId came with it");
  if (!storage::IsSingleComponent(plan.pack_id) || storage::IsReservedName(plan.pack_id)) {
    return Status::InvalidArgument("\"" + plan.pack_id + "\" cannot name a pack folder");
  }
  const Value* name = manifest.find("name");
  if (name != nullptr && name->is_string() && !name->as_string().empty()) plan.name = *name;
  plan.vendor = MemberOr(manifest, "vendor", "Unknown");
  const Value* version = manifest.find("version");
  plan.version =
      version != nullptr && version->is_string() ? *version : Value(storage::kPackVersion);

  const Value* assets = manifest.find("assets");
  if (assets == nullptr) return plan;
  if (!assets->is_array()) return BadManifest("has an \"assets\" that is not an array");
  TakenIds taken;
  std::set<std::string> written;
  const studio::json::Array& elements = assets->as_array();
  for (std::size_t index = 0; index < elements.size(); ++index) {
    const std::string element_name = "assets[" + std::to_string(index) + "]";
    if (!elements[index].is_object())
      return BadManifest("has an " + element_name + " that is not an object");
    const Object& element = elements[index].as_object();
    const Value* sent_id = element.find("id");
    if (sent_id == nullptr) return BadManifest("has an " + element_name + " without \"id\"");
    const Value* views = element.find("views");
    if (views == nullptr) continue;  // no image: no entry, as for a save
    if (!views->is_object()) {
      return BadManifest("has an " + element_name + " whose \"views\" is not an object");
    }
    bool complete = !views->as_object().empty();
    for (const auto& [view, file] : views->as_object()) {
      if (!file.is_string() || !IsPackFileName(file.as_string())) {
        return BadManifest("has an " + element_name + " whose view \"" + view +
                           "\" names no file of a pack folder");
      }
      complete = complete && by_name.count(file.as_string()) > 0;
    }
    if (!complete) continue;  // an image missing from the file: no entry

    const std::string original_id = studio::json::TextOf(*sent_id);
    const std::optional<std::string> renamed = taken.Rename(original_id);
    Object entry;
    entry.append("id", renamed ? Value(*renamed) : *sent_id);
    entry.append("label", MemberOr(element, "label", *sent_id));
    entry.append("category", MemberOr(element, "category", "Other"));
    entry.append("views", *views);
    plan.entries.push_back(std::move(entry));
    taken.Take(renamed ? *renamed : original_id);
    for (const auto& [view, file] : views->as_object()) {
      if (written.insert(file.as_string()).second) {
        plan.images.push_back(std::move(*by_name.find(file.as_string())->second));
      }
    }
  }
  return plan;
}

// The manifest of `plan` for the pack folder `folder`, in save-pack's order.
Value ManifestOf(ImportPlan& plan, const std::string& folder) {
  Object manifest;
  manifest.append("id", folder);
  manifest.append("name", plan.name.is_null() ? Value(folder) : std::move(plan.name));
  manifest.append("vendor", std::move(plan.vendor));
  manifest.append("version", std::move(plan.version));
  manifest.append("assets", std::move(plan.entries));
  return manifest;
}

// The images and the manifest of `plan`, staged in the pack folder of
// `lock` and committed at once.
Status WriteImported(const fs::path& static_root, const storage::WriteLock& lock, ImportPlan& plan,
                     const std::string& folder) {
  storage::Journal journal(lock);
  const std::string location =
      std::string(storage::kAssetFolderName) + "/" + storage::kPacksFolderName + "/" + folder + "/";
  for (const ArchiveFile& image : plan.images) {
    Result<fs::path> path =
        storage::ResolveEntry(static_root, lock.dir(), storage::PathFromUtf8(image.name));
    if (!path.ok()) return path.status();
    if (Status staged = journal.Stage(*path, location + image.name, image.bytes); !staged.ok())
      return staged;
  }
  if (Status staged = journal.Stage(
          lock.dir() / storage::kManifestName, location + storage::kManifestName,
          studio::json::WriteStored(ManifestOf(plan, folder), storage::kManifestIndent,
                                    storage::kDocumentLineEnd));
      !staged.ok()) {
    return staged;
  }
  return journal.Commit();
}

// Writes the pack of `plan` into a new pack folder named after its id, or
// after the id with the first free "_1", "_2", ... where a pack has that
// name; the folder's name.
Result<std::string> WriteNewPack(const fs::path& static_root, ImportPlan plan,
                                 std::chrono::milliseconds lock_timeout) {
  for (std::uint64_t number = 0;; ++number) {
    const std::string folder =
        number == 0 ? plan.pack_id : plan.pack_id + "_" + std::to_string(number);
    if (!storage::IsSingleComponent(folder)) {
      return Status::InvalidArgument("\"" + folder + "\" cannot name a pack folder");
    }
    Result<fs::path> pack_dir =
        storage::ResolveBeneath(static_root, PackFolder(static_root, folder));
    if (!pack_dir.ok()) return pack_dir.status();
    if (storage::Exists(*pack_dir)) continue;
    Result<storage::WriteLock> lock =
        storage::WriteLock::Acquire(static_root, *pack_dir, lock_timeout, /*create=*/true);
    if (!lock.ok()) return lock.status();
    // Another import or a save may have made the same folder meanwhile.
    if (storage::Exists(*pack_dir / storage::kManifestName)) continue;
    // The images and the manifest land together, or the folder goes again.
    Status written = WriteImported(static_root, *lock, plan, folder);
    if (!written.ok()) {
      std::move(*lock).ReleaseRemovingNewFolders();
      return written;
    }
    return folder;
  }
}

studio::Response ImportPack(const studio::Context& ctx) {
  const studio::UploadedFile* upload = ctx.request.file("file");
  if (upload == nullptr) return ErrorEnvelope("No file part", 400);
  Result<std::vector<ArchiveFile>> files = ReadArchive(upload->bytes());
  if (!files.ok()) return FailureAnswer(files.status());
  Result<ImportPlan> plan = PlanImport(std::move(*files), ctx.request.form("packId"));
  if (!plan.ok()) return FailureAnswer(plan.status());
  Result<fs::path> static_root = StaticRoot(ctx.app);
  if (!static_root.ok()) return FailureAnswer(static_root.status());
  Result<std::string> folder = WriteNewPack(*static_root, std::move(*plan), LockTimeout(ctx.app));
  if (!folder.ok()) {
    // A link out of the library on the way is the server's to mend.
    if (folder.code() == studio::StatusCode::kOutsideRoot)
      return FailureAnswer(Status::Internal(folder.message()));
    return FailureAnswer(folder.status());
  }
  Object body;
  body.append("success", true);
  body.append("id", std::move(*folder));
  return studio::JsonResponse(std::move(body));
}

// A new empty file in the system's folder of temporary files for an
// export's zip, readable by its owner alone: libzip keeps the mode of the
// file it replaces, and the pack's images may be readers' only.
Result<fs::path> NewExportFile() {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error) return Status::Internal("no folder for temporary files: " + error.message());
  std::random_device device;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
    char name[48];
    std::snprintf(name, sizeof name, "studio-export-%016llx.zip",
                  static_cast<unsigned long long>(bits));
    Status made = storage::CreatePrivateFile(folder / name);
    if (made.ok()) return folder / name;
    if (made.code() != studio::StatusCode::kAlreadyExists || attempt == 8) {
      return Status::Internal(made.message());
    }
  }
}

// Removes the file at `path` when it goes, unless it was handed on.
struct RemovedUnlessHandedOn {
  fs::path path;
  bool handed_on = false;
  ~RemovedUnlessHandedOn() {
    if (!handed_on) (void)storage::RemoveFile(path);
  }
};

studio::Response ExportPack(const studio::Context& ctx) {
  Result<fs::path> static_root = StaticRoot(ctx.app);
  if (!static_root.ok()) return FailureAnswer(static_root.status());
  Result<fs::path> pack_dir = NamedPackFolder(ctx, *static_root);
  if (!pack_dir.ok()) return FailureAnswer(pack_dir.status());
  // Under the pack's lock, so that the zip holds one save's manifest and
  // images, not a mix of two.
  Result<storage::WriteLock> lock =
      storage::WriteLock::Acquire(*static_root, *pack_dir, LockTimeout(ctx.app));
  if (!lock.ok()) return FailureAnswer(lock.status());

  Result<fs::path> manifest_path =
      storage::ResolveEntry(*static_root, *pack_dir, storage::kManifestName);
  if (!manifest_path.ok()) return FailureAnswer(manifest_path.status());
  if (!storage::Exists(*manifest_path)) return FailureAnswer(Status::NotFound("no manifest"));
  Result<std::string> manifest_text = storage::ReadFile(*manifest_path);
  if (!manifest_text.ok()) return FailureAnswer(Status::Internal(manifest_text.message()));
  Result<Value> manifest = storage::ParseDocument(*manifest_path, *manifest_text);
  if (!manifest.ok()) return FailureAnswer(Status::Internal(manifest.message()));

  std::vector<ArchiveFile> files;
  files.push_back({storage::kManifestName, std::move(*manifest_text)});
  for (std::string& name : ImageNames(*manifest)) {
    Result<fs::path> image =
        storage::ResolveEntry(*static_root, *pack_dir, storage::PathFromUtf8(name));
    // An image that is not there, or leads out of the library, stays out.
    if (!image.ok() || !storage::Exists(*image)) continue;
    files.push_back({std::move(name), {}, std::move(*image)});
  }
  // Written to a file of its own, so that a pack of any size costs a piece
  // of an image in memory; the host sends it and removes it.
  Result<fs::path> zip = NewExportFile();
  if (!zip.ok()) return FailureAnswer(zip.status());
  RemovedUnlessHandedOn made{*zip};
  if (Status written = WriteArchiveFile(files, *zip); !written.ok()) return FailureAnswer(written);

  studio::Response response = studio::FileResponse(storage::PathToUtf8(*zip), "application/zip");
  response.headers.emplace_back("Content-Disposition",
                                ContentDisposition(*ctx.request.path_param("folder")));
  made.handed_on = true;
  return response;
}

// True when the manifest in `pack_dir` names `name` as an image.
bool ManifestNames(const fs::path& pack_dir, const std::string& name) {
  Result<Value> manifest = storage::ReadDocument(pack_dir / storage::kManifestName);
  if (!manifest.ok()) return false;
  const std::vector<std::string> names = ImageNames(*manifest);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The pack folder becomes a trash entry: its files listed in an entry
// document written into it, then the folder renamed into the trash, under
// the pack's lock. A crash before the rename leaves the pack as it was,
// with a stray entry document that the pack never names.
studio::Response RemovePack(const studio::Context& ctx) {
  Result<fs::path> static_root = StaticRoot(ctx.app);
  if (!static_root.ok()) return FailureAnswer(static_root.status());
  Result<fs::path> pack_dir = NamedPackFolder(ctx, *static_root);
  if (!pack_dir.ok()) return FailureAnswer(pack_dir.status());
  const std::string& folder = *ctx.request.path_param("folder");
  Result<storage::WriteLock> lock =
      storage::WriteLock::Acquire(*static_root, *pack_dir, LockTimeout(ctx.app));
  if (!lock.ok()) return FailureAnswer(lock.status());
  if (ManifestNames(*pack_dir, storage::kTrashEntryDocument)) {
    return FailureAnswer(Status::Internal(storage::PathError(
        *pack_dir, "names an image \"entry.json\", the name its trash entry needs")));
  }

  storage::TrashEntry entry;
  entry.kind = storage::TrashKind::kPack;
  entry.what = folder;
  entry.route = std::string(kPackRoutePrefix) + folder;
  Object data;
  data.append("folder", folder);
  entry.data = std::move(data);
  Result<std::vector<std::string>> names = storage::ListDirectory(*pack_dir);
  if (!names.ok()) return FailureAnswer(names.status());
  std::uint64_t total = 0;
  const std::string location =
      std::string(storage::kAssetFolderName) + "/" + storage::kPacksFolderName + "/" + folder + "/";
  for (const std::string& name : *names) {
    if (storage::IsReservedName(name) || name == storage::kTrashEntryDocument) continue;
    std::error_code ec;
    const fs::path file = *pack_dir / storage::PathFromUtf8(name);
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    const std::uint64_t bytes = fs::file_size(file, ec);
    entry.files.push_back({name, location + name, ec ? 0 : bytes});
    total += entry.files.back().bytes;
  }
  const auto now = std::chrono::system_clock::now();
  entry.id = storage::NewTrashEntryId(now, total);
  entry.when = storage::TrashTime(now);

  Result<fs::path> trash =
      storage::ResolveBeneath(*static_root, storage::TrashFolder(*static_root));
  if (!trash.ok()) return FailureAnswer(Status::Internal(trash.message()));
  Result<storage::DirectoryLock> trash_lock =
      storage::LockTrash(*static_root, LockTimeout(ctx.app));
  if (!trash_lock.ok()) return FailureAnswer(trash_lock.status());
  const fs::path document = *pack_dir / storage::kTrashEntryDocument;
  if (Status written = storage::WriteFileAtomic(
          document,
          studio::json::WriteStored(storage::TrashEntryJson(entry), 2, storage::kDocumentLineEnd) +
              '\n');
      !written.ok()) {
    return FailureAnswer(written);
  }
  Result<bool> moved = storage::MoveFolder(*pack_dir, *trash / storage::PathFromUtf8(entry.id));
  if (!moved.ok() || !*moved) {
    (void)storage::RemoveFile(document);
    return FailureAnswer(moved.ok() ? Status::Internal(storage::PathError(
                                          *trash, "lies on another volume than the pack"))
                                    : Status::Internal(moved.message()));
  }
  (void)storage::SyncFolder(pack_dir->parent_path());
  (void)storage::SyncFolder(*trash);
  // The count and purge are the trash's own business; the pack is in it.
  (void)storage::CountAndPurge(*static_root, total, ctx.app.trash_max_bytes, *trash_lock);
  Object body;
  body.append("success", true);
  body.append("entry", entry.id);
  return studio::JsonResponse(std::move(body));
}

}  // namespace

studio::Response import_pack(const studio::Context& ctx) { return Guarded(&ImportPack, ctx); }

studio::Response export_pack(const studio::Context& ctx) { return Guarded(&ExportPack, ctx); }

studio::Response remove_pack(const studio::Context& ctx) { return Guarded(&RemovePack, ctx); }

}  // namespace studio_service
