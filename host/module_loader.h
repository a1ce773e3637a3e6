// Loads a route module with the dynamic loader and obtains its route groups.

#ifndef STUDIO_HOST_MODULE_LOADER_H_
#define STUDIO_HOST_MODULE_LOADER_H_

#include <string>

#include "studio/route_group.h"
#include "studio/status.h"

namespace studio_host {

// The module stays loaded for the life of the process, so the route groups
// and their handlers stay valid.
studio::Result<const studio::ModuleGroups*> LoadModule(const std::string& path);

}  // namespace studio_host

#endif  // STUDIO_HOST_MODULE_LOADER_H_
