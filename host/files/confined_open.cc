/*
 * Splits a raw path at its slashes before decoding each piece, so an encoded slash (%2F) ends up
 * inside a name and is refused instead of starting another segment.
 */
#include "host/files/confined_open.h"

#include "host/routing/router.h"
#include "studio/json/utf8.h"

namespace studio_host {
namespace {

bool IsServableName(const std::string& name) {
  // The explicit length 3 keeps the NUL in the searched set.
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

}  // namespace studio_host
