// Asset pack handlers: saving a pack from the studio's form into its pack
// folder, and loading a pack's manifest back for editing.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "routes/envelopes.h"
#include "routes/http_status.h"
#include "routes/module_state.h"
#include "routes/pack_rules.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/journal.h"
#include "routes/storage/library_layout.h"
#include "routes/studio_service.h"
#include "studio/json/reader.h"
#include "studio/json/stream.h"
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

constexpr char kMissingData[] = "Missing packId or assets data";
constexpr char kTooDeep[] = "Asset data nested too deeply";
constexpr char kBadNumber[] = "Asset data holds a number that is not JSON";
constexpr char kNotFound[] = "Package not found";

// Identifiers and choices are meant to be text; any other value takes the
// text of its compact JSON (7 -> "7", 1.5 -> "1.5", true -> "true").
using studio::json::TextOf;

std::string ElementName(std::size_t index) { return "assets[" + std::to_string(index) + "]"; }

// True when an entry built from `assets` could nest deeper than the reader
// accepts: its "id", "label" and "category" are copied from the element.
// Every element counts, kept or not, since this is decided before anything
// is written.
bool TooDeepForManifest(const Value& assets) {
  if (!assets.is_array()) return false;
  for (const Value& element : assets.as_array()) {
    for (const char* name : {"id", "label", "category"}) {
      const Value* member = element.find(name);
      if (member != nullptr &&
          storage::kEntryMemberDepthInManifest + studio::json::NestingDepth(*member) >
              studio::json::kMaxDepth) {
        return true;
      }
    }
  }
  return false;
}

// The SVG text of an element whose choice is "svg": nullptr when its
// "svgData" counts as missing (absent, null, "", false, 0, [] or {}); any
// other value that is not text is an error.
Result<const std::string*> SvgText(const Object& element, std::size_t index) {
  const Value* svg = element.find("svgData");
  if (svg == nullptr || svg->is_null()) return static_cast<const std::string*>(nullptr);
  bool empty = false;
  switch (svg->kind()) {
    case Value::Kind::kString:
      return svg->as_string().empty() ? nullptr : &svg->as_string();
    case Value::Kind::kBool:
      empty = !svg->as_bool();
      break;
    case Value::Kind::kInteger:
      empty = svg->as_integer() == 0;
      break;
    case Value::Kind::kDouble:
      empty = svg->as_double() == 0.0;
      break;
    case Value::Kind::kArray:
      empty = svg->as_array().empty();
      break;
    case Value::Kind::kObject:
      empty = svg->as_object().empty();
      break;
    default:
      break;
  }
  if (empty) return static_cast<const std::string*>(nullptr);
  return Status::InvalidArgument(ElementName(index) + ": \"svgData\" is not text");
}

// The location of `filename` of pack `pack_id` below the static folder,
// as trash entries record it.
std::string PackLocation(const std::string& pack_id, const std::string& filename) {
  return std::string(storage::kAssetFolderName) + "/" + storage::kPacksFolderName + "/" + pack_id +
         "/" + filename;
}

// Stages the element's image at `image_path` from the first source that
// applies: its upload, its SVG text, or a file already there (or staged by
// an earlier element of this save). False when there is none and the
// element is skipped. An upload without a file name is a file input left
// empty and is no source: storing it would replace a good image with
// nothing.
Result<bool> PlaceImage(const studio::Request& request, const Object& element, std::size_t index,
                        const Value& choice, const std::string& file_key,
                        const fs::path& image_path, const std::string& location,
                        storage::Journal& journal) {
  if (const studio::UploadedFile* upload = request.file(file_key);
      upload != nullptr && !upload->filename().empty()) {
    Status staged = journal.Stage(image_path, location, upload->bytes());
    if (!staged.ok()) return staged;
    return true;
  }
  if (choice.is_string() && choice.as_string() == "svg") {
    Result<const std::string*> svg = SvgText(element, index);
    if (!svg.ok()) return svg.status();
    if (*svg != nullptr) {
      Status staged = journal.Stage(image_path, location, **svg);
      if (!staged.ok()) return staged;
      return true;
    }
  }
  return journal.Staged(image_path) || storage::Exists(image_path);
}

// Walks the asset descriptions in order, stages their images and returns
// the kept entries. A name that cannot be stored is refused with
// kInvalidArgument, answered 400; any other failure is kInternal, answered
// 500, also for descriptions the studio never sends (not an array, no
// "id").
Result<Array> StoreAssets(const studio::Request& request, const Value& assets,
                          const fs::path& static_root, const fs::path& pack_dir,
                          const std::string& pack_id, storage::Journal& journal) {
  Array final_assets;
  // An empty JSON text or object stands for no assets at all.
  if ((assets.is_string() && assets.as_string().empty()) ||
      (assets.is_object() && assets.as_object().empty())) {
    return final_assets;
  }
  if (!assets.is_array()) return Status::Internal("\"assets\" is not an array");

  TakenIds taken;
  const Array& elements = assets.as_array();
  for (std::size_t index = 0; index < elements.size(); ++index) {
    if (!elements[index].is_object())
      return Status::Internal(ElementName(index) + " is not an object");
    const Object& element = elements[index].as_object();
    const Value* sent_id = element.find("id");
    if (sent_id == nullptr) return Status::Internal(ElementName(index) + " has no \"id\"");
    const Value choice = MemberOr(element, "choice", "png");
    const std::string choice_text = TextOf(choice);

    const std::string original_id = TextOf(*sent_id);
    const std::optional<std::string> renamed = taken.Rename(original_id);
    const std::string& id_text = renamed ? *renamed : original_id;
    const std::string filename = id_text + "." + choice_text;
    // The image must stay inside the pack folder, off its manifest, lock
    // file, journal and the temporary files of atomic writes.
    if (!storage::IsSingleComponent(filename) || filename == storage::kManifestName ||
        storage::IsReservedName(filename)) {
      return Status::InvalidArgument(kMissingData);
    }

    // A file of that name that is a link out of the library is neither
    // written through nor taken as the image.
    Result<fs::path> image_path =
        storage::ResolveEntry(static_root, pack_dir, storage::PathFromUtf8(filename));
    if (!image_path.ok()) return Status::Internal(image_path.message());
    Result<bool> placed = PlaceImage(request, element, index, choice, "file_" + original_id,
                                     *image_path, PackLocation(pack_id, filename), journal);
    if (!placed.ok()) return Status::Internal(placed.message());
    if (!*placed) continue;  // no image: the identifier stays free

    Object views;
    views.append("icon", filename);
    views.append("front", filename);
    Object entry;
    // An identifier keeps the value it was sent with unless it was renamed.
    entry.append("id", renamed ? Value(*renamed) : *sent_id);
    entry.append("label", MemberOr(element, "label", *sent_id));
    entry.append("category", MemberOr(element, "category", "Other"));
    entry.append("views", std::move(views));
    final_assets.push_back(std::move(entry));
    taken.Take(id_text);
  }
  return final_assets;
}

// The images and the manifest of one save, all staged and then committed
// together: a save that fails changes nothing, and the files it replaces
// go to the trash as one entry.
studio::Response WritePack(const studio::Request& request, const studio::Application& app,
                           const Value& assets, const fs::path& static_root,
                           const fs::path& pack_dir, const std::string& pack_id,
                           const std::string& name, const std::string* vendor,
                           const storage::WriteLock& lock) {
  storage::Keeping keeping;
  keeping.static_root = static_root;
  keeping.what =
      std::string(storage::kAssetFolderName) + "/" + storage::kPacksFolderName + "/" + pack_id;
  keeping.route = "/api/studio/save-pack";
  keeping.max_bytes = app.trash_max_bytes;
  keeping.lock_timeout = std::chrono::milliseconds(app.lock_timeout_ms);
  storage::Journal journal(lock, std::move(keeping));

  Result<Array> final_assets =
      StoreAssets(request, assets, static_root, pack_dir, pack_id, journal);
  if (!final_assets.ok())
    return FailureOutcome(final_assets.message(), HttpStatusOf(final_assets.code()));
  Object package_meta;
  package_meta.append("id", pack_id);
  package_meta.append("name", name);
  package_meta.append("vendor", vendor != nullptr ? *vendor : std::string("Unknown"));
  package_meta.append("version", storage::kPackVersion);
  package_meta.append("assets", std::move(*final_assets));
  Result<fs::path> manifest_path =
      storage::ResolveEntry(static_root, pack_dir, storage::kManifestName);
  if (!manifest_path.ok()) return FailureOutcome(manifest_path.message(), 500);
  Status staged =
      journal.Stage(*manifest_path, PackLocation(pack_id, storage::kManifestName),
                    studio::json::WriteStored(Value(std::move(package_meta)),
                                              storage::kManifestIndent, storage::kDocumentLineEnd));
  if (staged.ok()) staged = journal.Commit();
  if (!staged.ok()) return FailureOutcome(staged.message(), 500);

  Object body;
  body.append("success", true);
  body.append("message", "Package \"" + name + "\" saved successfully!");
  return studio::JsonResponse(std::move(body));
}

studio::Response SavePack(const studio::Request& request, const studio::Application& app) {
  const std::string* pack_id = request.form("packId");
  const std::string* pack_name = request.form("packName");
  const std::string* vendor = request.form("vendor");
  const std::string* assets_text = request.form("assets");
  if (pack_id == nullptr || !storage::IsSingleComponent(*pack_id) || assets_text == nullptr ||
      assets_text->empty()) {
    return FailureOutcome(kMissingData, 400);
  }
  Result<Value> assets = studio::json::Parse(*assets_text);
  if (!assets.ok()) return FailureOutcome(assets.message(), 500);
  // A manifest the reader would refuse must never be written.
  if (TooDeepForManifest(*assets)) return FailureOutcome(kTooDeep, 400);
  if (!studio::json::NumbersAreWritable(*assets)) return FailureOutcome(kBadNumber, 400);

  Result<fs::path> static_root = StaticRoot(app);
  if (!static_root.ok()) return FailureOutcome(static_root.message(), 500);
  // Checked before anything is created: a packs folder or pack folder that
  // is a link out of the library is refused.
  Result<fs::path> pack_dir =
      storage::ResolveBeneath(*static_root, PackFolder(*static_root, *pack_id));
  if (!pack_dir.ok()) return FailureOutcome(pack_dir.message(), 500);
  // Saves of one pack run one at a time, across threads, processes and
  // machines, and each finishes what a crashed one left.
  Result<storage::WriteLock> lock = storage::WriteLock::Acquire(
      *static_root, *pack_dir, std::chrono::milliseconds(app.lock_timeout_ms), /*create=*/true);
  if (!lock.ok()) return FailureOutcome(lock.message(), 500);

  const std::string name = pack_name != nullptr && !pack_name->empty() ? *pack_name : *pack_id;
  studio::Response response =
      WritePack(request, app, *assets, *static_root, *pack_dir, *pack_id, name, vendor, *lock);
  // A first save that failed leaves no pack folder behind.
  if (response.status != 200) std::move(*lock).ReleaseRemovingNewFolders();
  return response;
}

// The manifest of pack `pack_id`, a single component, named as a walk from
// the static folder names it, for the same messages: PathBelow(static_root,
// PackFolder(fs::path(), pack_id) / kManifestName), made in one go where
// each `/` would add one separator, as it does after a file name.
fs::path ManifestPath(const fs::path& static_root, const std::string& pack_id) {
  const bool below_cwd = static_root == storage::WorkingDirectoryRoot();
  if (!below_cwd && !static_root.has_filename()) {
    return storage::PathBelow(static_root,
                              PackFolder(fs::path(), pack_id) / storage::kManifestName);
  }
  fs::path::string_type text;
  const fs::path id = storage::PathFromUtf8(pack_id);
  text.reserve(static_root.native().size() + id.native().size() + 32);
  const auto name = [&text](const char* ascii) {
    for (; *ascii != '\0'; ++ascii) text.push_back(static_cast<fs::path::value_type>(*ascii));
    text.push_back(fs::path::preferred_separator);
  };
  if (!below_cwd) {
    text = static_root.native();
    text.push_back(fs::path::preferred_separator);
  }
  name(storage::kAssetFolderName);
  name(storage::kPacksFolderName);
  text += id.native();
  text.push_back(fs::path::preferred_separator);
  name(storage::kManifestName);
  text.pop_back();
  return fs::path(std::move(text));
}

studio::Response LoadPack(const studio::Request& request, const studio::Application& app) {
  const std::string* pack_id = request.path_param("pack_id");
  if (pack_id == nullptr || !storage::IsSingleComponent(*pack_id))
    return FailureOutcome(kNotFound, 404);
  ModuleState& state = StateOf(app);
  const Result<fs::path>& static_root = state.static_root;
  if (!static_root.ok()) return FailureOutcome(static_root.message(), 500);
  const fs::path path = ManifestPath(*static_root, *pack_id);

  // An answer made from the manifest as it is now is given again, unread.
  const std::optional<AnswerCache::Kept> kept = state.pack_answers.Find(*pack_id);
  // A manifest that leads out of the library is no pack of it.
  Result<std::optional<storage::FileText>> manifest = storage::ReadFileBeneath(
      *static_root, path, kept ? std::optional(kept->version) : std::nullopt);
  // A save that a crash cut short is finished first. A manifest read lies
  // where the read found it, below the static folder.
  if (manifest.ok() &&
      (*manifest ? storage::FinishAbandonedWriteBeside(*static_root, (*manifest)->path)
                 : storage::FinishAbandonedWrite(*static_root, path.parent_path()))) {
    manifest = storage::ReadFileBeneath(*static_root, path);
  }
  if (manifest.code() == StatusCode::kOutsideRoot || (manifest.ok() && !*manifest))
    return FailureOutcome(kNotFound, 404);
  if (!manifest.ok()) return FailureOutcome(manifest.message(), 500);
  if ((*manifest)->unchanged) return studio::JsonTextResponse(*kept->answer);
  // {"success": true, "data": <the manifest>}, the manifest copied as text
  // (about as long as the stored form, less its white space).
  std::string body;
  body.reserve((*manifest)->bytes.size() + 64);
  {
    studio::json::CompactWriter out(&body, studio::json::NonFinite::kNull);
    out.StartObject();
    out.Key("success");
    out.Write(Value(true));
    out.Key("data");
    if (Status copied = storage::CopyDocumentText((*manifest)->path, (*manifest)->bytes, out);
        !copied.ok())
      return FailureOutcome(copied.message(), 500);
    out.EndObject();
  }  // the writer leaves `body` cut to what it wrote
  if ((*manifest)->version) state.pack_answers.Keep(*pack_id, *(*manifest)->version, body);
  return studio::JsonTextResponse(std::move(body));
}

}  // namespace

studio::Response save_pack(const studio::Context& ctx) {
  try {
    return SavePack(ctx.request, ctx.app);
  } catch (const std::exception& e) {
    return FailureOutcome(e.what(), 500);
  }
}

studio::Response load_pack(const studio::Context& ctx) {
  try {
    return LoadPack(ctx.request, ctx.app);
  } catch (const std::exception& e) {
    return FailureOutcome(e.what(), 500);
  }
}

}  // namespace studio_service
