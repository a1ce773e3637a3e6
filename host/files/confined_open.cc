#include "host/files/confined_open.h"

#include <algorithm>

#include "host/routing/router.h"
#include "studio/json/utf8.h"

namespace studio_host {
namespace {

bool IsServableName(const std::string& name, bool may_start_with_a_dot) {
  return !name.empty() && (name[0] != '.' || may_start_with_a_dot) &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         studio::utf8::IsValid(name);
}

// The depth at which `segments` holds the name of `dot_folder`: below its
// parents, starting with a dot, a segment after it; kNoDotName otherwise.
std::size_t DotFolderAt(const std::vector<std::string>& segments, const DotFolder* dot_folder) {
  if (dot_folder == nullptr) return kNoDotName;
  const std::size_t at = dot_folder->depth();
  if (segments.size() <= at + 1 || segments[at][0] != '.') return kNoDotName;
  if (!std::equal(dot_folder->parents.begin(), dot_folder->parents.end(), segments.begin()))
    return kNoDotName;
  return at;
}

}  // namespace

bool ServableSegmentsInto(std::string_view raw_path, const DotFolder* dot_folder,
                          std::vector<std::string>* out) {
  std::vector<std::string>& segments = *out;
  const std::size_t dot_at = dot_folder != nullptr ? dot_folder->depth() : kNoDotName;
  std::size_t count = 0;
  for (;;) {
    const std::size_t slash = raw_path.find('/');
    // The strings of the last call are written over, keeping their room.
    if (segments.size() <= count) segments.emplace_back();
    std::string& name = segments[count];
    PercentDecodeInto(raw_path.substr(0, slash), false, &name);
    if (!IsServableName(name, MayStartWithADot(name, count, dot_at))) return false;
    ++count;
    if (slash == std::string_view::npos) break;
    raw_path.remove_prefix(slash + 1);
  }
  segments.resize(count);
  // A dot-name passed where a pack folder may stand; it is one only below
  // the parents and with a file named in it.
  return !(dot_at != kNoDotName && segments.size() > dot_at && segments[dot_at][0] == '.' &&
           DotFolderAt(segments, dot_folder) == kNoDotName);
}

platform::File OpenServable(const std::string& root, const std::vector<std::string>& segments,
                            const DotFolder* dot_folder, FileStatus* status) {
  const std::size_t dot_at = DotFolderAt(segments, dot_folder);
  if (dot_at == kNoDotName) return OpenBeneath(root, segments, status);
  std::vector<std::string> marker(segments.begin(), segments.begin() + dot_at + 1);
  marker.push_back(dot_folder->marker);
  if (!OpenBeneath(root, marker, status, dot_at).is_valid()) return platform::File();
  return OpenBeneath(root, segments, status, dot_at);
}

bool ReadAt(const platform::File& file, std::uint64_t offset, std::uint64_t length,
            std::string* out) {
  out->resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    const std::ptrdiff_t n = platform::ReadFileAt(file, offset + done, out->data() + done,
                                                  static_cast<std::size_t>(length - done));
    if (n <= 0) return false;  // an error, or the file shrank meanwhile
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace studio_host
