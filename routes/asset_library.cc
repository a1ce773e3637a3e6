// Asset library handlers: the catalogue listing (made in routes/listing.cc),
// the registration of single asset records and the upload of single images.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routes/catalogue_appends.h"
#include "routes/envelopes.h"
#include "routes/listing.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/journal.h"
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

// The listing's one line of output, written and flushed in one call so that
// lines of concurrent requests never mix.
void PrintLoadError(const std::string& message) {
  // A pack folder's name comes from a client: no line end, control or
  // separator in it may forge or garble a line.
  const std::string line = "Asset Load Error: " + studio::utf8::EscapedForOutput(message) + "\n";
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

// Stores an upload as static/assets/<stored_name>. The bytes are written
// and flushed first; the asset folder's lock is held only to commit them, so
// that the image they replace goes to the trash whole.
Status StoreUpload(const std::string& stored_name, std::string_view bytes,
                   const studio::Application& app) {
  const fs::path root = storage::StaticRoot();
  Result<fs::path> save_path = storage::ResolveBeneath(
      root, storage::StaticAssetFolder() / storage::PathFromUtf8(stored_name));
  if (!save_path.ok()) return save_path.status();
  const fs::path folder = save_path->has_parent_path() ? save_path->parent_path() : fs::path(".");
  if (storage::FileHolds(*save_path, bytes)) {  // nothing to write
    storage::RemoveLeftoverTemps(folder);
    return Status();
  }
  Result<storage::HeldTemp> temp = storage::HeldTemp::Write(*save_path, bytes);
  if (!temp.ok()) return temp.status();
  {
    Result<storage::WriteLock> lock =
        storage::WriteLock::Acquire(root, folder, std::chrono::milliseconds(app.lock_timeout_ms));
    if (!lock.ok()) return lock.status();
    const std::string location = std::string(storage::kAssetFolderName) + "/" + stored_name;
    storage::Keeping keeping;
    keeping.static_root = root;
    keeping.what = location;
    keeping.route = "/api/studio/upload";
    keeping.max_bytes = app.trash_max_bytes;
    keeping.lock_timeout = std::chrono::milliseconds(app.lock_timeout_ms);
    storage::Journal journal(*lock, std::move(keeping));
    Status committed = journal.Adopt(*save_path, location, std::move(*temp));
    if (committed.ok()) committed = journal.Commit();
    if (!committed.ok()) return committed;
  }
  // What crashed uploads left, as their writers are gone.
  storage::RemoveLeftoverTemps(folder);
  return Status();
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
    Result<std::string> listing = ListingText();
    if (listing.ok()) return studio::JsonTextResponse(std::move(*listing));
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
  // So is a name the file system cannot hold, or one reserved for the
  // library's own files: the client's to change, not a server failure.
  if (!storage::IsSingleComponent(stored_name) || storage::IsReservedName(stored_name)) {
    return ErrorEnvelope("No selected file", 400);
  }

  // Storage failures are the host's to answer; so is a link in the asset
  // folder that leads outside.
  Status saved = StoreUpload(std::string(stored_name), file->bytes(), ctx.app);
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
    Status added = AppendRecord(ctx.app, *new_asset);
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
