// --check-config: what a start with these settings would meet, told
// beforehand: the library root, the module, and every file the settings
// name, opened as the host would open them; nothing is created or served.

#ifndef STUDIO_HOST_CONFIG_CHECK_CONFIG_H_
#define STUDIO_HOST_CONFIG_CHECK_CONFIG_H_

#include <string>
#include <vector>

#include "host/config/options.h"

namespace studio_host {

struct ConfigCheck {
  std::vector<std::string> problems;  // a start would fail, or a file named cannot be read
  std::vector<std::string> warnings;  // a start would warn
};

// Checks `options`, read without problems.
[[nodiscard]] ConfigCheck CheckConfig(const Options& options);

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_CHECK_CONFIG_H_
