#include "host/config/suggest.h"

#include <algorithm>
#include <cctype>

namespace studio_host {
namespace {

// Lower case, with `_` as `-`: STUDIO_HOST_MAX_BODY_MB and max_body_mb are
// spellings of max-body-mb.
std::string Folded(std::string_view name) {
  std::string folded;
  for (char c : name) {
    folded += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

// Edits from `a` to `b`: insertions, deletions, substitutions and swaps of
// two neighbours (optimal string alignment).
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestName(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::string folded = Folded(typed);
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = Distance(folded, Folded(candidate));
    if (best.empty() || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  // Up to a third of the name may differ, at least one edit, at most three.
  const std::size_t allowed = std::clamp<std::size_t>(folded.size() / 3, 1, 3);
  return best_distance <= allowed ? best : "";
}

}  // namespace studio_host
