// File-system operations of the asset library that are the same on every
// platform; with the platform's own (platform.h, included here) they are the
// storage layer's whole file API. Every failure comes back as a Status whose
// message names the path and the reason.

#ifndef STUDIO_ROUTES_STORAGE_FILES_H_
#define STUDIO_ROUTES_STORAGE_FILES_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/storage/platform.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// Paths travel through the host contract and JSON as UTF-8 text.
fs::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const fs::path& path);

// `path` relative to the working directory when it lies below it, else as
// it is; the file system resolves a relative path at each operation.
fs::path RelativeToWorkingDirectory(const fs::path& path);

// The root that stands for the working directory itself ("."); paths below
// it are named without a leading "./".
inline fs::path WorkingDirectoryRoot() { return fs::path("."); }

// `relative` below `root` as this layer names it in paths and messages.
inline fs::path PathBelow(const fs::path& root, const fs::path& relative) {
  return root == WorkingDirectoryRoot() ? relative : root / relative;
}

// Creates `path` and any missing parents; an existing directory is fine.
// With `created`, appends the folders this call made, outermost first.
Status CreateDirectories(const fs::path& path);
Status CreateDirectories(const fs::path& path, std::vector<fs::path>* created);

// How often, and how far apart, a creation that another machine raced is
// tried again: distributed file systems can answer EEXIST for an entry that
// another client is still creating, before it can be looked up.
inline constexpr int kRacedCreateAttempts = 50;
inline constexpr std::chrono::milliseconds kRacedCreatePause{2};

// Where `path` really leads: every link followed, ".." applied, a missing
// tail taken as named. A path that lies outside the resolved `root` (a link
// planted in the library that points elsewhere) is a kOutsideRoot failure
// whose message names `path` and says kOutsideRoot; callers that pass such
// paths over test the code. Callers open what this returns, so a link that
// stays inside the root keeps working. Only the server writes below a root
// and it makes no links, so no client can swap one in between the check and
// the use.
Result<fs::path> ResolveBeneath(const fs::path& root, const fs::path& path);

// The same for the entry `name` of `resolved_dir`, a folder that one of
// these calls resolved below `root`. An entry that is no link stays where
// it is, so only links cost a resolution: listings of many entries stay
// cheap.
Result<fs::path> ResolveEntry(const fs::path& root, const fs::path& resolved_dir,
                              const fs::path& name);

// A path resolved as the two calls above resolve it, and what is there:
// the type of the entry or, for a link, of what it leads to; not_found when
// nothing is, and none when it cannot be examined (such a path counts as
// nothing, as for Exists). Listings of many entries learn it from the look
// they take anyway, with no further call for an entry that is no link.
struct Located {
  fs::path path;
  fs::file_type type = fs::file_type::not_found;

  bool present() const { return type != fs::file_type::not_found && type != fs::file_type::none; }
};
Result<Located> LocateBeneath(const fs::path& root, const fs::path& path);
Result<Located> LocateEntry(const fs::path& root, const fs::path& resolved_dir,
                            const fs::path& name);

// A file as read below a root: its path, named as LocateBeneath names it,
// and its bytes; when it was read the quick way, its version too.
struct FileText {
  fs::path path;
  std::string bytes;
  std::optional<FileVersion> version;
  bool unchanged = false;  // the version was the one known: `bytes` not read
};

// The file at `path` below `root`: read at once, with no look beforehand,
// where no component of `path` is a link or "..", as it then lies where it
// says; else located with LocateBeneath first. nullopt when nothing is
// there, kOutsideRoot when it leads outside. `path` is named as callers
// name paths below `root` (see PathBelow). A file read the quick way whose
// version is `known` is not read.
Result<std::optional<FileText>> ReadFileBeneath(
    const fs::path& root, const fs::path& path,
    const std::optional<FileVersion>& known = std::nullopt);

// A folder as listed below a root: the names of its entries and, when it
// was listed the quick way, its version.
struct FolderNames {
  std::vector<std::string> names;
  std::optional<FileVersion> version;
  bool unchanged = false;  // the version was the one known: `names` not listed
};

// The names in the folder at `path` below `root`, found the same way; a
// folder listed the quick way whose version is `known` is not listed.
Result<std::optional<FolderNames>> ListDirectoryBeneath(
    const fs::path& root, const fs::path& path,
    const std::optional<FileVersion>& known = std::nullopt);

// True when the file at `path` holds exactly `bytes` (its size first, so a
// file of another size is not read).
[[nodiscard]] bool FileHolds(const fs::path& path, std::string_view bytes);

// The reason given when a path leads outside its content root.
inline constexpr char kOutsideRoot[] = "leads outside the library folder";

// The message for an operation on `path` that failed with `reason`.
std::string PathError(const fs::path& path, std::string_view reason);

// True for a name that no document may have: the temporary form, which a
// cleanup would take for a crashed writer's leftover, and the names of the
// lock file and the journal.
bool IsReservedName(std::string_view name);

// kInvalidArgument naming `path` when its name is reserved.
Status CheckNotReserved(const fs::path& path);
inline constexpr char kReservedLockNameError[] =
    "the name is reserved for the library's lock files";

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_FILES_H_
