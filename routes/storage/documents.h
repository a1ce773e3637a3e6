// The asset library's JSON documents: where they lie and how they are read
// and written. Every handler reads and writes documents through these.

#ifndef STUDIO_ROUTES_STORAGE_DOCUMENTS_H_
#define STUDIO_ROUTES_STORAGE_DOCUMENTS_H_

#include <filesystem>
#include <string_view>

#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// Indent widths of the stored form.
inline constexpr int kCatalogueIndent = 2;
inline constexpr int kManifestIndent = 4;

inline constexpr char kManifestName[] = "package.json";

// The catalogue file and the static asset folder, relative to the working
// directory: the file system resolves them at each operation.
fs::path CataloguePath();
fs::path StaticAssetFolder();

// The packs folder below a static folder.
fs::path PacksFolder(const fs::path& static_root);

// True when `name` can stand for exactly one path component: not empty, not
// "." or "..", and without "/", backslash or NUL. On Windows also not a
// device name (CON, NUL, COM1, ...), without ':' and the other characters
// Windows forbids in names, and not ending in a dot or a space.
bool IsSingleComponent(std::string_view name);

// Reads the whole file and parses it as one JSON document. Failure messages
// name the path.
Result<json::Value> ReadDocument(const fs::path& path);

// Writes `value` in the stored form with `indent`, replacing the file at
// `path` all at once.
Status WriteDocument(const fs::path& path, const json::Value& value, int indent);

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_DOCUMENTS_H_
