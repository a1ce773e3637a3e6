// Catalogue records one at a time: read with their entity tag, edited in
// place, removed into the trash.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "routes/catalogue_records.h"
#include "routes/entity_tag.h"
#include "routes/library_answers.h"
#include "routes/library_handlers.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/journal.h"
#include "routes/storage/library_layout.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
namespace storage = studio::storage;
using studio::Result;
using studio::Status;
using studio::json::Object;
using studio::json::Value;

// The record and its tag as an answer.
studio::Response RecordAnswer(Value record) {
  std::string tag = RecordTag(record);
  studio::Response response = studio::JsonResponse(std::move(record));
  response.headers.emplace_back("ETag", std::move(tag));
  return response;
}

// kFailedPrecondition when the request's If-Match does not name `record`.
Status CheckIfMatch(const studio::Request& request, const Value& record) {
  const std::string* if_match = request.header("If-Match");
  if (if_match == nullptr || IfMatchHolds(*if_match, RecordTag(record))) return Status();
  return Status::FailedPrecondition("the record has changed since");
}

// The image that a view path names: a file, below the static asset folder
// also where links lead.
Status CheckViewImage(std::string_view name, const std::string& view) {
  const std::string what = "\"views\".\"" + std::string(name) + "\"";
  if (!IsViewPath(view))
    return Status::InvalidArgument(what + " is not a path below the assets folder");
  Result<storage::Located> image = storage::LocateBeneath(
      storage::StaticRoot(), storage::StaticAssetFolder() / storage::PathFromUtf8(view));
  if (!image.ok() || image->type != fs::file_type::regular) {
    return Status::InvalidArgument(
        what + ": no image " +
        storage::PathToUtf8(storage::StaticAssetFolder() / storage::PathFromUtf8(view)));
  }
  return Status();
}

// The body of an edit, checked: an object of "label" (text), "category"
// (text) and "views" (an object of view paths to images that exist).
Status CheckEdit(const Value& body) {
  if (!body.is_object()) return Status::InvalidArgument("the body is not a JSON object");
  for (const auto& [name, value] : body.as_object()) {
    if (name == "label" || name == "category") {
      if (!value.is_string()) return Status::InvalidArgument("\"" + name + "\" is not text");
    } else if (name == "views") {
      if (!value.is_object()) return Status::InvalidArgument("\"views\" is not an object");
      for (const auto& [view_name, view] : value.as_object()) {
        if (!view.is_string()) {
          return Status::InvalidArgument("\"views\".\"" + view_name + "\" is not text");
        }
        if (Status image = CheckViewImage(view_name, view.as_string()); !image.ok()) return image;
      }
    } else {
      return Status::InvalidArgument("\"" + name +
                                     "\" cannot be changed: only \"label\", \"category\" and "
                                     "\"views\" can");
    }
  }
  return Status();
}

// `edit` applied to `record`: members replaced where they stand, new ones
// appended; views one by one, so that those the edit does not name stay.
void ApplyEdit(const Object& edit, Value& record) {
  Object& members = record.as_object();
  for (const auto& [name, value] : edit) {
    Value* views = name == "views" ? members.find("views") : nullptr;
    if (views != nullptr && views->is_object()) {
      for (const auto& [view_name, view] : value.as_object())
        views->as_object().set(view_name, view);
    } else {
      members.set(name, value);
    }
  }
}

studio::Response GetRecord(const studio::Context& ctx) {
  const std::string* id = ctx.request.path_param("id");
  if (id == nullptr) return FailureAnswer(Status::NotFound("no id"));
  Result<Catalogue> catalogue = ReadCatalogue();
  if (!catalogue.ok()) return FailureAnswer(catalogue.status());
  const std::optional<std::size_t> index = FindRecord(*catalogue->records, *id);
  if (!index) return FailureAnswer(Status::NotFound("no such record"));
  return RecordAnswer(std::move((*catalogue->records)[*index]));
}

studio::Response EditRecord(const studio::Context& ctx) {
  const Value* edit = ctx.request.json();
  if (edit == nullptr) {
    const studio::BodyError& err = ctx.request.json_error();
    return studio::Escape({err.status, err.message});
  }
  if (Status checked = CheckEdit(*edit); !checked.ok()) return FailureAnswer(checked);
  const std::string* id = ctx.request.path_param("id");
  if (id == nullptr) return FailureAnswer(Status::NotFound("no id"));

  Result<LockedCatalogue> locked = ReadCatalogueLocked(LockTimeout(ctx.app));
  if (!locked.ok()) return FailureAnswer(locked.status());
  Catalogue& catalogue = locked->catalogue;
  const std::optional<std::size_t> index = FindRecord(*catalogue.records, *id);
  if (!index) return FailureAnswer(Status::NotFound("no such record"));
  Value& record = (*catalogue.records)[*index];
  if (Status matched = CheckIfMatch(ctx.request, record); !matched.ok())
    return FailureAnswer(matched);
  Value edited = record;
  ApplyEdit(edit->as_object(), edited);
  if (edited == record) return RecordAnswer(std::move(edited));  // nothing to write
  record = edited;
  if (Status written = WriteCatalogue(std::move(catalogue)); !written.ok())
    return FailureAnswer(written);
  return RecordAnswer(std::move(edited));
}

// The lock of `dir` below the static folder, for a write through the
// journal there; nullopt where the folder is not there.
Result<std::optional<storage::WriteLock>> LockIfThere(const fs::path& dir,
                                                      std::chrono::milliseconds timeout) {
  if (!storage::IsDirectory(dir)) return std::optional<storage::WriteLock>();
  Result<storage::WriteLock> lock =
      storage::WriteLock::Acquire(storage::StaticRoot(), dir, timeout);
  if (!lock.ok()) return lock.status();
  return std::optional<storage::WriteLock>(std::move(*lock));
}

studio::Response RemoveRecord(const studio::Context& ctx) {
  const std::string* id = ctx.request.path_param("id");
  if (id == nullptr) return FailureAnswer(Status::NotFound("no id"));
  const fs::path root = storage::StaticRoot();
  // The catalogue's folder, then the asset folder below it, as an upload
  // takes that one: the record and the images it alone names leave at once.
  Result<storage::WriteLock> lock = storage::WriteLock::Acquire(root, root, LockTimeout(ctx.app));
  if (!lock.ok()) return FailureAnswer(lock.status());
  Result<std::optional<storage::WriteLock>> images_lock =
      LockIfThere(storage::StaticAssetFolder(), LockTimeout(ctx.app));
  if (!images_lock.ok()) return FailureAnswer(images_lock.status());

  Result<Catalogue> catalogue = ReadCatalogue();
  if (!catalogue.ok()) return FailureAnswer(catalogue.status());
  studio::json::Array& records = *catalogue->records;
  const std::optional<std::size_t> index = FindRecord(records, *id);
  if (!index) return FailureAnswer(Status::NotFound("no such record"));
  if (Status matched = CheckIfMatch(ctx.request, records[*index]); !matched.ok())
    return FailureAnswer(matched);

  Object data;
  data.append("record", records[*index]);
  data.append("index", static_cast<std::int64_t>(*index));
  storage::Keeping keeping;
  keeping.static_root = root;
  keeping.kind = storage::TrashKind::kAsset;
  keeping.what = *id;
  keeping.route = std::string(kRecordRoutePrefix) + *id;
  keeping.max_bytes = ctx.app.trash_max_bytes;
  keeping.always = true;  // the record would be lost otherwise
  keeping.data = std::move(data);
  keeping.lock_timeout = LockTimeout(ctx.app);
  storage::Journal journal(*lock, std::move(keeping));

  // Images that another record names stay; so does one that leads out of
  // the library through a link.
  for (const std::string& view : OwnImageViews(records[*index])) {
    if (ViewIsNamedElsewhere(records, *index, view)) continue;
    Result<storage::Located> image =
        storage::LocateBeneath(root, storage::StaticAssetFolder() / storage::PathFromUtf8(view));
    if (!image.ok() || image->type != fs::file_type::regular) continue;
    const std::string location = std::string(storage::kAssetFolderName) + "/" + view;
    if (Status removed = journal.Remove(image->path, location); !removed.ok())
      return FailureAnswer(removed);
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(*index));
  if (Status staged = journal.Stage(catalogue->path, storage::kCatalogueName,
                                    CatalogueText(*catalogue), storage::Journal::KeepOld::kForUndo);
      !staged.ok()) {
    return FailureAnswer(staged);
  }
  if (Status committed = journal.Commit(); !committed.ok()) return FailureAnswer(committed);
  Object body;
  body.append("success", true);
  body.append("entry", journal.kept_entry());
  return studio::JsonResponse(std::move(body));
}

}  // namespace

studio::Response get_asset_record(const studio::Context& ctx) { return Guarded(&GetRecord, ctx); }

studio::Response edit_asset_record(const studio::Context& ctx) { return Guarded(&EditRecord, ctx); }

studio::Response remove_asset_record(const studio::Context& ctx) {
  return Guarded(&RemoveRecord, ctx);
}

}  // namespace studio_service
