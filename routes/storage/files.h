// File-system operations of the asset library. Every failure comes back as a
// Status whose message names the path and the reason.

#ifndef STUDIO_ROUTES_STORAGE_FILES_H_
#define STUDIO_ROUTES_STORAGE_FILES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/json/writer.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// The line end documents are stored with: CR LF on Windows, LF elsewhere.
extern const json::LineEnd kDocumentLineEnd;

// Paths travel through the host contract and JSON as UTF-8 text.
fs::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const fs::path& path);

// True when something exists at `path`, following links. A broken link, or
// a path that cannot be examined, counts as nothing.
bool Exists(const fs::path& path);
// True when `path` is a directory or a link to one.
bool IsDirectory(const fs::path& path);

// The whole content of a file.
Result<std::string> ReadFile(const fs::path& path);

// Replaces the file at `path` with `bytes` all at once: the bytes go to a
// temporary sibling that is flushed to disk and then renamed over `path`.
// On failure the old file stays whole and the temporary file is removed.
// Temporary files that a crashed writer left behind for the same `path` are
// removed after a successful write. No folder is created. Names of the
// temporary form (".x.tmp-" and 16 hex digits) are refused.
Status WriteFileAtomic(const fs::path& path, std::string_view bytes);

// Names of all entries of a directory, hidden ones included, in the order
// the file system gives them.
Result<std::vector<std::string>> ListDirectory(const fs::path& path);

// Creates `path` and any missing parents; an existing directory is fine.
Status CreateDirectories(const fs::path& path);

// Where `path` really leads: every link followed, ".." applied, a missing
// tail taken as named. nullopt when that lies outside the resolved `root`
// (a link planted in the library that points elsewhere); an error when the
// existing part cannot be examined. Callers open what this returns, so a
// link that stays inside the root keeps working. Only the server writes
// below a root and it makes no links, so no client can swap one in between
// the check and the use.
Result<std::optional<fs::path>> ResolveBeneath(const fs::path& root, const fs::path& path);

// The same for the entry `name` of `resolved_dir`, a folder that one of
// these calls resolved below `root`. An entry that is no link stays where
// it is, so only links cost a resolution: listings of many entries stay
// cheap.
Result<std::optional<fs::path>> ResolveBeneath(const fs::path& root, const fs::path& resolved_dir,
                                               const fs::path& name);

// The reason given when a path leads outside its content root.
inline constexpr char kOutsideRoot[] = "leads outside the library folder";

// ResolveBeneath for callers that refuse a path leading outside: that is an
// error naming `path` with kOutsideRoot.
Result<fs::path> ResolveInside(const fs::path& root, const fs::path& path);
Result<fs::path> ResolveInside(const fs::path& root, const fs::path& resolved_dir,
                               const fs::path& name);

// The message for an operation on `path` that failed with `reason`.
std::string PathError(const fs::path& path, std::string_view reason);

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_FILES_H_
