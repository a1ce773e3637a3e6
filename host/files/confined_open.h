// Opens a file named by a request path below a root folder, confined to it
// the way the module confines its handlers' paths: each segment is
// percent-decoded once and must be a plain name, and links are followed
// only while they stay below the root.

#ifndef STUDIO_HOST_FILES_CONFINED_OPEN_H_
#define STUDIO_HOST_FILES_CONFINED_OPEN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace studio_host {

// A folder whose name starts with a dot and which is served all the same:
// the folder of a pack saved under an id such as ".hidden", which the
// catalogue lists. Only a folder right below `parents` ({"assets",
// "packs"}) that holds the file `marker` (the pack's manifest) counts, and
// only its name: what is in it stays hidden when its name starts with a
// dot, as "." and ".." never pass.
struct DotFolder {
  std::vector<std::string> parents;
  std::string marker;
  // The index of the folder's segment in a request path.
  [[nodiscard]] std::size_t depth() const { return parents.size(); }
};

// Where no name may start with a dot.
inline constexpr std::size_t kNoDotName = static_cast<std::size_t>(-1);

// The segments of `raw_path` ("a/b%20c.svg", as sent, without the query),
// each percent-decoded once, in `*segments`, whose strings keep their room
// from one call to the next. False when any segment is empty, starts with
// a dot (hidden files, the atomic writer's temporaries, "." and ".."), holds
// a NUL, a slash or a backslash once decoded, or is not UTF-8; with
// `dot_folder`, the name of such a folder passes where it may stand, below
// its parents and with a segment after it (whether it holds its marker is
// for OpenBeneath to find).
bool ServableSegmentsInto(std::string_view raw_path, const DotFolder* dot_folder,
                          std::vector<std::string>* segments);

// Why OpenBeneath found no file to serve: none there (missing, not a
// regular file, outside the root: 404), descriptors or memory short (503),
// or a file there that could not be opened (500).
enum class OpenFailure { kNone, kMissing, kShort, kFailed };

// What validators are made of: the file's identity on its volume, its size
// and its modification time; and why there is none.
struct FileStatus {
  std::uint64_t id = 0;
  std::uint64_t size = 0;
  std::int64_t modified_s = 0;  // seconds since 1970, UTC
  std::uint32_t modified_ns = 0;
  OpenFailure failure = OpenFailure::kNone;
};

// The regular file at `segments` below the folder `root`, opened for
// reading (and sendfile), and its status in `*status`. Every
// segment but the last must be a folder; a link is followed only when where
// it leads, all links resolved, lies below the resolved root and no name
// there below the root starts with a dot (as no segment may), but the one
// at `dot_at` (a DotFolder's depth). An invalid
// descriptor when the file is missing, not a regular file, outside the root
// or cannot be opened, `status->failure` saying which.
// One implementation per platform: confined_open_posix.cc, _win.cc.
platform::File OpenBeneath(const std::string& root, const std::vector<std::string>& segments,
                           FileStatus* status, std::size_t dot_at = kNoDotName);

// The file at `segments` as OpenBeneath opens it, where a segment may be
// the name of `dot_folder`: then only when that folder holds its marker.
platform::File OpenServable(const std::string& root, const std::vector<std::string>& segments,
                            const DotFolder* dot_folder, FileStatus* status);

// True when `name` is a name below a root at index `depth` of its path
// that may start with a dot: only at `dot_at`, and never "." or "..".
[[nodiscard]] inline bool MayStartWithADot(std::string_view name, std::size_t depth,
                                           std::size_t dot_at) {
  return depth == dot_at && name != "." && name != "..";
}

// Reads `length` bytes at `offset` of a file from OpenBeneath into `*out`;
// false when that fails or the file has shrunk meanwhile.
[[nodiscard]] bool ReadAt(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                          std::string* out);

}  // namespace studio_host

#endif  // STUDIO_HOST_FILES_CONFINED_OPEN_H_
