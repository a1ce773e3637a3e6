#include "routes/storage/documents.h"

#include <string>

#include "routes/storage/files.h"
#include "routes/storage/json_reader.h"
#include "routes/storage/json_writer.h"

namespace studio::storage {

fs::path CataloguePath() { return fs::path("static") / "assets.json"; }

fs::path StaticAssetFolder() { return fs::path("static") / "assets"; }

fs::path PacksFolder(const fs::path& static_root) { return static_root / "assets" / "packs"; }

bool IsSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<json::Value> ReadDocument(const fs::path& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  Result<json::Value> value = json::Parse(*text);
  if (!value.ok()) return Status::Error(PathError(path, value.message()));
  return value;
}

Status WriteDocument(const fs::path& path, const json::Value& value, int indent) {
  return WriteFileAtomic(path, json::WriteStored(value, indent));
}

}  // namespace studio::storage
