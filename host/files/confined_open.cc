#include "host/files/confined_open.h"

#include "host/routing/router.h"
#include "studio/json/utf8.h"

namespace studio_host {
namespace {

bool IsServableName(const std::string& name) {
  return !name.empty() && name[0] != '.' &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         studio::utf8::IsValid(name);
}

}  // namespace

std::optional<std::vector<std::string>> ServableSegments(std::string_view raw_path) {
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t slash = raw_path.find('/');
    std::string name = PercentDecode(raw_path.substr(0, slash), false);
    if (!IsServableName(name)) return std::nullopt;
    segments.push_back(std::move(name));
    if (slash == std::string_view::npos) break;
    raw_path.remove_prefix(slash + 1);
  }
  return segments;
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
