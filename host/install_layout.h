// Where studio-host finds what it ships with by default: beside its
// executable in a build tree, or where `cmake --install` put it relative to
// the executable's folder (bin/ -> lib/<multiarch>/studio-host/ for the
// module, share/studio-host/web/ for the page).

#ifndef STUDIO_HOST_INSTALL_LAYOUT_H_
#define STUDIO_HOST_INSTALL_LAYOUT_H_

#include <string>

namespace studio_host {

// The installed places, relative to the executable's folder.
extern const char kModuleDirFromExecutable[];  // the module
extern const char kDataDirFromExecutable[];    // the page's folder "web", and the sample library

// The route module: beside the executable when it is there, else where an
// installation keeps it; beside the executable when neither exists, so that
// the error names the usual place.
[[nodiscard]] std::string DefaultModulePath(const std::string& executable_dir);

// The library page's folder, chosen the same way.
[[nodiscard]] std::string DefaultPageFolder(const std::string& executable_dir);

}  // namespace studio_host

#endif  // STUDIO_HOST_INSTALL_LAYOUT_H_
