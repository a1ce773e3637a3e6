// "Did you mean" for names a user mistyped: flags, variables, config keys.

#ifndef STUDIO_HOST_CONFIG_SUGGEST_H_
#define STUDIO_HOST_CONFIG_SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace studio_host {

// The candidate closest to `typed`, when one is close enough to be what was
// meant (a few letters added, dropped, changed or swapped, or `_` for `-`);
// empty otherwise.
[[nodiscard]] std::string ClosestName(std::string_view typed,
                                      const std::vector<std::string>& candidates);

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_SUGGEST_H_
