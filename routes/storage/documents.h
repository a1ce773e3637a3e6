// The asset library's JSON documents: where they lie and how they are read
// and written. Every handler reads and writes documents through these.

#ifndef STUDIO_ROUTES_STORAGE_DOCUMENTS_H_
#define STUDIO_ROUTES_STORAGE_DOCUMENTS_H_

#include <chrono>
#include <filesystem>
#include <string_view>

#include "routes/storage/library_layout.h"
#include "routes/storage/platform.h"
#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// True when `name` can stand for exactly one path component: not empty, not
// "." or "..", and without "/", backslash or NUL. On Windows also not a
// name the platform would store otherwise (see IsUsableName).
bool IsSingleComponent(std::string_view name);

// Reads the whole file and parses it as one JSON document. Failure messages
// name the path.
Result<json::Value> ReadDocument(const fs::path& path);

// Writes `value` in the stored form with `indent`, replacing the file at
// `path` all at once.
Status WriteDocument(const fs::path& path, const json::Value& value, int indent);

// The lock a registration holds from its read of the catalogue at
// `catalogue_path` (resolved) to its rewrite, against registrations of every
// thread, process and machine: the lock of the catalogue's folder. Waits at
// most `timeout` (kUnavailable then).
Result<DirectoryLock> LockCatalogue(const fs::path& catalogue_path,
                                    std::chrono::milliseconds timeout);

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_DOCUMENTS_H_
