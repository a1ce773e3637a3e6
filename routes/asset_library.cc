// Asset library handlers: the catalogue listing, the registration of single
// asset records and the upload of single images.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routes/envelopes.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/studio_service.h"
#include "studio/json/reader.h"
#include "studio/json/utf8.h"
#include "studio/json/writer.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
namespace storage = studio::storage;
using studio::Result;
using studio::Status;
using studio::StatusCode;
using studio::json::Array;
using studio::json::Object;
using studio::json::Value;

Status NotA(const fs::path& path, std::string_view what, std::string_view kind) {
  std::string reason(what);
  reason += " is not ";
  reason += kind;
  return Status::InvalidArgument(storage::PathError(path, reason));
}

// Moves the elements of the array member `name` of `document` onto `out`;
// a missing member adds nothing, a member of any other type is an error.
Status TakeArrayMember(Object& document, std::string_view name, const fs::path& path, Array* out) {
  Value* member = document.find(name);
  if (member == nullptr) return Status();
  if (!member->is_array()) return NotA(path, "\"" + std::string(name) + "\"", "an array");
  for (Value& element : member->as_array()) out->push_back(std::move(element));
  return Status();
}

Result<Object> ReadObjectDocument(const fs::path& path) {
  Result<Value> document = storage::ReadDocument(path);
  if (!document.ok()) return document.status();
  if (!document->is_object()) return NotA(path, "the document", "an object");
  return std::move(document->as_object());
}

// Appends one pack's assets and its pack list entry.
Status ListPack(const fs::path& manifest_path, const std::string& folder_name, Array* assets,
                Array* packs) {
  Result<Object> manifest = ReadObjectDocument(manifest_path);
  if (!manifest.ok()) return manifest.status();

  const Value* id = manifest->find("id");
  const Value pack_id = id != nullptr ? *id : Value(folder_name);
  const std::string view_prefix = storage::PackViewPrefix(folder_name);

  if (Value* pack_assets = manifest->find("assets")) {
    if (!pack_assets->is_array()) return NotA(manifest_path, "\"assets\"", "an array");
    for (Value& asset : pack_assets->as_array()) {
      if (!asset.is_object()) return NotA(manifest_path, "an asset", "an object");
      Object& record = asset.as_object();
      if (Value* views = record.find("views")) {
        if (!views->is_object()) return NotA(manifest_path, "\"views\"", "an object");
        for (studio::json::Member& view : views->as_object()) {
          view.value = Value(view_prefix + studio::json::TextOf(view.value));
        }
      }
      record.set("pack_id", pack_id);
      if (!record.contains("category")) record.append("category", "Other");
      assets->push_back(std::move(asset));
    }
  }

  Object entry;
  entry.append("id", pack_id);
  const Value* name = manifest->find("name");
  entry.append("name", name != nullptr ? *name : pack_id);
  const Value* vendor = manifest->find("vendor");
  entry.append("vendor", vendor != nullptr ? *vendor : Value("Unknown"));
  packs->push_back(std::move(entry));
  return Status();
}

// `resolved` when it lies inside, nullopt when it leads outside (such a
// path is passed over), or the failure to find out.
Result<std::optional<fs::path>> UnlessOutside(Result<fs::path> resolved) {
  if (resolved.ok()) return std::optional<fs::path>(std::move(*resolved));
  if (resolved.code() == StatusCode::kOutsideRoot) return std::optional<fs::path>();
  return std::move(resolved).status();
}

Result<Object> BuildListing() {
  Array assets;
  Array categories;
  Array packs;
  const fs::path root = storage::StaticRoot();

  // A catalogue that leads outside is an error rather than an empty
  // palette, which would look like lost assets.
  Result<fs::path> catalogue_path = storage::ResolveBeneath(root, storage::CataloguePath());
  if (!catalogue_path.ok()) return catalogue_path.status();
  if (storage::Exists(*catalogue_path)) {
    Result<Object> catalogue = ReadObjectDocument(*catalogue_path);
    if (!catalogue.ok()) return catalogue.status();
    Status status = TakeArrayMember(*catalogue, "assets", *catalogue_path, &assets);
    if (status.ok())
      status = TakeArrayMember(*catalogue, "categories", *catalogue_path, &categories);
    if (!status.ok()) return status;
  }

  // A packs folder, pack folder or manifest that leads outside is passed
  // over as if it were not there.
  Result<std::optional<fs::path>> packs_folder =
      UnlessOutside(storage::ResolveBeneath(root, storage::PacksFolder(root)));
  if (!packs_folder.ok()) return packs_folder.status();
  if (*packs_folder && storage::Exists(**packs_folder)) {
    Result<std::vector<std::string>> names = storage::ListDirectory(**packs_folder);
    if (!names.ok()) return names.status();
    // No answer may carry invalid UTF-8, so such names are passed over.
    std::vector<std::string>& list = *names;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::string& n) { return !studio::utf8::IsValid(n); }),
               list.end());
    std::sort(list.begin(), list.end());  // byte order of UTF-8 is code-point order
    for (const std::string& folder_name : list) {
      Result<std::optional<fs::path>> pack_path = UnlessOutside(
          storage::ResolveEntry(root, **packs_folder, storage::PathFromUtf8(folder_name)));
      if (!pack_path.ok()) return pack_path.status();
      if (!*pack_path || !storage::IsDirectory(**pack_path)) continue;
      Result<std::optional<fs::path>> manifest_path =
          UnlessOutside(storage::ResolveEntry(root, **pack_path, storage::kManifestName));
      if (!manifest_path.ok()) return manifest_path.status();
      if (!*manifest_path || !storage::Exists(**manifest_path)) continue;
      Status status = ListPack(**manifest_path, folder_name, &assets, &packs);
      if (!status.ok()) return status;
    }
  }

  Object listing;
  listing.append("assets", std::move(assets));
  listing.append("categories", std::move(categories));
  listing.append("packs", std::move(packs));
  return listing;
}

// The listing's one line of output, written and flushed in one call so that
// lines of concurrent requests never mix.
void PrintLoadError(const std::string& message) {
  const std::string line = "Asset Load Error: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A record that the catalogue can hold: an object with an "id" member, not
// nested so deep, and with no number written so, that the rewritten
// catalogue could no longer be read.
bool IsStorableRecord(const Value& record) {
  return record.find("id") != nullptr &&
         studio::json::NestingDepth(record) + storage::kRecordDepthInCatalogue <=
             studio::json::kMaxDepth &&
         studio::json::NumbersAreWritable(record);
}

// Fails with kAlreadyExists when a stored record carries `id`; every record
// reached on the way must be an object with an "id".
Status CheckIdIsFree(const Array& records, const Value& id, const fs::path& path) {
  for (const Value& record : records) {
    if (!record.is_object()) return NotA(path, "a stored asset record", "an object");
    const Value* stored_id = record.find("id");
    if (stored_id == nullptr) {
      return Status::InvalidArgument(
          storage::PathError(path, "a stored asset record has no \"id\""));
    }
    if (*stored_id == id) return Status::AlreadyExists("Asset ID already exists");
  }
  return Status();
}

// Read, duplicate test, append and rewrite of the catalogue, under the
// catalogue's lock so that no concurrent registration, in this process,
// another one or on another machine, can drop the record. kAlreadyExists
// when the id is taken, kUnavailable when the lock was not had within
// `lock_timeout`.
Status AppendRecord(const Value& new_asset, std::chrono::milliseconds lock_timeout) {
  Result<fs::path> resolved =
      storage::ResolveBeneath(storage::StaticRoot(), storage::CataloguePath());
  if (!resolved.ok()) return resolved.status();
  const fs::path& assets_path = *resolved;
  Result<storage::DirectoryLock> lock = storage::LockCatalogue(assets_path, lock_timeout);
  if (!lock.ok()) return lock.status();

  Object data;
  if (storage::Exists(assets_path)) {
    Result<Object> stored = ReadObjectDocument(assets_path);
    if (!stored.ok()) return stored.status();
    data = std::move(*stored);
  } else {
    data.append("assets", Array());
    data.append("categories", Array());
  }
  Value* assets = data.find("assets");
  if (assets == nullptr) {
    return Status::InvalidArgument(
        storage::PathError(assets_path, "the document has no \"assets\""));
  }
  if (!assets->is_array()) return NotA(assets_path, "\"assets\"", "an array");
  if (Status free = CheckIdIsFree(assets->as_array(), *new_asset.find("id"), assets_path);
      !free.ok()) {
    return free;
  }

  assets->as_array().push_back(new_asset);
  return storage::WriteDocument(assets_path, Value(std::move(data)), storage::kCatalogueIndent);
}

// The text after the last slash or backslash: what a client's file name
// contributes to a stored path.
std::string_view FinalComponent(std::string_view filename) {
  const std::size_t cut = filename.find_last_of("/\\");
  return cut == std::string_view::npos ? filename : filename.substr(cut + 1);
}

}  // namespace

studio::Response get_assets(const studio::Context&) {
  std::string error;
  try {
    Result<Object> listing = BuildListing();
    if (listing.ok()) return studio::JsonResponse(std::move(*listing));
    error = listing.message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  PrintLoadError(error);
  Object body;
  body.append("assets", Array());
  body.append("error", std::move(error));
  return studio::JsonResponse(std::move(body));
}

studio::Response upload_asset(const studio::Context& ctx) {
  const studio::UploadedFile* file = ctx.request.file("file");
  if (file == nullptr) return ErrorEnvelope("No file part", 400);
  const std::string& filename = file->filename();
  // A NUL would cut the name short on its way to the file system.
  if (filename.empty() || filename.find('\0') != std::string::npos) {
    return ErrorEnvelope("No selected file", 400);
  }
  const std::string_view stored_name = FinalComponent(filename);
  if (!storage::IsSingleComponent(stored_name)) return ErrorEnvelope("No selected file", 400);

  // Storage failures are the host's to answer; so is a link in the asset
  // folder that leads outside.
  Result<fs::path> save_path = storage::ResolveBeneath(
      storage::StaticRoot(), storage::StaticAssetFolder() / storage::PathFromUtf8(stored_name));
  if (!save_path.ok()) return studio::Escape({500, save_path.message()});
  Status saved = storage::WriteFileAtomic(*save_path, file->bytes());
  if (!saved.ok()) return studio::Escape({500, saved.message()});

  Object body;
  body.append("success", true);
  body.append("path", std::string(stored_name));
  return studio::JsonResponse(std::move(body));
}

studio::Response add_asset_definition(const studio::Context& ctx) {
  // Without a body the host's own answer stands.
  const Value* new_asset = ctx.request.json();
  if (new_asset == nullptr) {
    const studio::BodyError& err = ctx.request.json_error();
    return studio::Escape({err.status, err.message});
  }
  try {
    // Refused before anything is read: once stored, such a record would
    // break every later registration or the catalogue itself.
    if (!IsStorableRecord(*new_asset)) return ErrorEnvelope("Invalid asset definition", 400);
    Status added = AppendRecord(*new_asset, std::chrono::milliseconds(ctx.app.lock_timeout_ms));
    if (added.code() == StatusCode::kAlreadyExists) return ErrorEnvelope(added.message(), 400);
    if (!added.ok()) return ErrorEnvelope(added.message(), 500);
    Object body;
    body.append("success", true);
    return studio::JsonResponse(std::move(body));
  } catch (const std::exception& e) {
    return ErrorEnvelope(e.what(), 500);
  }
}

}  // namespace studio_service
