#include "routes/storage/documents.h"

#include <string>

#include "routes/storage/files.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"

namespace studio::storage {

bool IsSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         IsUsableName(name);
}

Result<json::Value> ReadDocument(const fs::path& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  Result<json::Value> value = json::Parse(*text);
  if (!value.ok()) return Status(value.code(), PathError(path, value.message()));
  return value;
}

Status WriteDocument(const fs::path& path, const json::Value& value, int indent) {
  return WriteFileAtomic(path, json::WriteStored(value, indent, kDocumentLineEnd));
}

Result<DirectoryLock> LockCatalogue(const fs::path& catalogue_path,
                                    std::chrono::milliseconds timeout) {
  return DirectoryLock::Acquire(catalogue_path.parent_path(), timeout);
}

}  // namespace studio::storage
