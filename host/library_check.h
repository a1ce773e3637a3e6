// Whether the library root can serve: what start-up warns about and what
// GET /readyz answers.

#ifndef STUDIO_HOST_LIBRARY_CHECK_H_
#define STUDIO_HOST_LIBRARY_CHECK_H_

#include <string>
#include <vector>

namespace studio_host {

// Why the library cannot take writes, or empty when it can: the folder
// `static` of the library root `working_dir`, and the application static
// folder when it is another, must each exist, be a folder and be writable.
[[nodiscard]] std::string NotReadyReason(const std::string& working_dir,
                                         const std::string& static_folder);

// The warnings for a start with this library root and static folder, one
// line each, without a line end: a missing or unusable folder and what it
// means for the routes, and a static folder that is not the root's
// `static`, whose packs the listing does not show.
[[nodiscard]] std::vector<std::string> StartupWarnings(const std::string& working_dir,
                                                       const std::string& static_folder);

}  // namespace studio_host

#endif  // STUDIO_HOST_LIBRARY_CHECK_H_
