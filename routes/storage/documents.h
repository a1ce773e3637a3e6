// The asset library's JSON documents: where they lie and how they are read
// and written. Every handler reads and writes documents through these.

#ifndef STUDIO_ROUTES_STORAGE_DOCUMENTS_H_
#define STUDIO_ROUTES_STORAGE_DOCUMENTS_H_

#include <chrono>
#include <filesystem>
#include <string_view>

#include "routes/storage/library_layout.h"
#include "routes/storage/platform.h"
#include "studio/json/stream.h"
#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// True when `name` can stand for exactly one path component: not empty, not
// "." or "..", and without "/", backslash or NUL. On Windows also not a
// name the platform would store otherwise (see IsUsableName).
bool IsSingleComponent(std::string_view name);

// The failure for a part of the document at `path` that is of another kind
// than wanted: "<path>: <what> is not <kind>".
Status NotA(const fs::path& path, std::string_view what, std::string_view kind);

// Reads the whole file and parses it as one JSON document. Failure messages
// name the path.
Result<json::Value> ReadDocument(const fs::path& path);

// Parses `text`, read from `path`, as ReadDocument does.
Result<json::Value> ParseDocument(const fs::path& path, std::string_view text);

// Reads the document at `path` and writes it, whole, to `out` as compact
// text; fails as ReadDocument fails, leaving `out` as it was.
Status CopyDocument(const fs::path& path, json::CompactWriter& out);

// The same for `text`, read from `path` already.
Status CopyDocumentText(const fs::path& path, std::string_view text, json::CompactWriter& out);

// Writes `value` in the stored form with `indent`, replacing the file at
// `path` all at once.
Status WriteDocument(const fs::path& path, const json::Value& value, int indent);

// The lock a registration holds from its read of the catalogue at
// `catalogue_path` (resolved) to its rewrite, against registrations of every
// thread, process and machine: the lock of the catalogue's folder. Waits
// until `timeout` has passed since `since` (kUnavailable then). A write
// through a journal in that folder (a record's removal or restore) that a
// crash cut short is finished first, so that no rewrite is lost under one
// it left.
Result<DirectoryLock> LockCatalogue(
    const fs::path& catalogue_path, std::chrono::milliseconds timeout,
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now());

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_DOCUMENTS_H_
