// Catalogue records one at a time: read with their entity tag, edited in
// place, removed into the trash.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routes/catalogue_edits.h"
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

// The catalogue at `path` and the record that `id` names in it (kNotFound
// when none does).
struct LocatedRecord {
  StoredCatalogue catalogue;
  FoundRecord found;
};
Result<LocatedRecord> LocateRecord(fs::path path, std::string_view id) {
  Result<StoredCatalogue> catalogue = StoredCatalogue::Read(std::move(path));
  if (!catalogue.ok()) return catalogue.status();
  Result<std::optional<FoundRecord>> found = catalogue->Find(id);
  if (!found.ok()) return found.status();
  if (!*found) return Status::NotFound("no such record");
  return LocatedRecord{std::move(*catalogue), std::move(**found)};
}

studio::Response GetRecord(const studio::Context& ctx) {
  const std::string* id = ctx.request.path_param("id");
  if (id == nullptr) return FailureAnswer(Status::NotFound("no id"));
  Result<fs::path> path = CatalogueFile();
  if (!path.ok()) return FailureAnswer(path.status());
  Result<LocatedRecord> located = LocateRecord(std::move(*path), *id);
  if (!located.ok()) return FailureAnswer(located.status());
  return RecordAnswer(std::move(located->found.record));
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

  Result<fs::path> path = CatalogueFile();
  if (!path.ok()) return FailureAnswer(path.status());
  Result<storage::DirectoryLock> lock = storage::LockCatalogue(*path, LockTimeout(ctx.app));
  if (!lock.ok()) return FailureAnswer(lock.status());
  Result<LocatedRecord> located = LocateRecord(std::move(*path), *id);
  if (!located.ok()) return FailureAnswer(located.status());
  const Value& record = located->found.record;
  if (Status matched = CheckIfMatch(ctx.request, record); !matched.ok())
    return FailureAnswer(matched);
  Value edited = record;
  ApplyEdit(edit->as_object(), edited);
  if (edited == record) return RecordAnswer(std::move(edited));  // nothing to write
  Result<std::string> text = located->catalogue.WithReplaced(located->found.index, edited);
  if (!text.ok()) return FailureAnswer(text.status());
  if (Status written = storage::WriteFileAtomic(located->catalogue.path(), *text); !written.ok())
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

  Result<fs::path> path = CatalogueFile();
  if (!path.ok()) return FailureAnswer(path.status());
  Result<LocatedRecord> located = LocateRecord(std::move(*path), *id);
  if (!located.ok()) return FailureAnswer(located.status());
  const std::size_t index = located->found.index;
  if (Status matched = CheckIfMatch(ctx.request, located->found.record); !matched.ok())
    return FailureAnswer(matched);
  // Images that another record names stay.
  std::vector<std::string> views = OwnImageViews(located->found.record);
  Result<std::string> text = located->catalogue.WithRemoved(index, &views);
  if (!text.ok()) return FailureAnswer(text.status());

  Object data;
  data.append("record", std::move(located->found.record));
  data.append("index", static_cast<std::int64_t>(index));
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

  // So does one that leads out of the library through a link.
  for (const std::string& view : views) {
    Result<storage::Located> image =
        storage::LocateBeneath(root, storage::StaticAssetFolder() / storage::PathFromUtf8(view));
    if (!image.ok() || image->type != fs::file_type::regular) continue;
    const std::string location = std::string(storage::kAssetFolderName) + "/" + view;
    if (Status removed = journal.Remove(image->path, location); !removed.ok())
      return FailureAnswer(removed);
  }
  if (Status staged = journal.Stage(located->catalogue.path(), storage::kCatalogueName, *text,
                                    storage::Journal::KeepOld::kForUndo);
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
