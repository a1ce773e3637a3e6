// The documents made from the flag table for the Debian package: the man
// page and the config file that lists every setting at its default.

#ifndef STUDIO_HOST_CONFIG_FLAG_DOCS_H_
#define STUDIO_HOST_CONFIG_FLAG_DOCS_H_

#include <string>
#include <vector>

namespace studio_host {

// studio-host(1) in roff (man(7) macros), dated `date` ("2026-12-20").
[[nodiscard]] std::string ManPage(const std::string& date);

// A TOML config file in which every setting of the table stands commented
// out, after its help and its default: uncommented, a line sets the
// setting to its default (or, where the default depends on the machine,
// to the value's name). `set_by_service` are rows the service's own
// command line gives, which win over the file; their lines say so.
[[nodiscard]] std::string ConfigTemplate(const std::vector<std::string>& set_by_service);

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_FLAG_DOCS_H_
