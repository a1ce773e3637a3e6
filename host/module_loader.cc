#include "host/module_loader.h"

#include <dlfcn.h>

namespace studio_host {

using studio::Result;
using studio::Status;

Result<const studio::RouteGroup*> LoadModule(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return Status::Internal("cannot load module: " + std::string(error ? error : path));
  }
  auto entry = reinterpret_cast<studio::EntryPoint>(::dlsym(handle, studio::kEntryPointName));
  if (entry == nullptr) {
    return Status::Internal("module " + path + " has no entry point " + studio::kEntryPointName);
  }
  const studio::RouteGroup* group = entry(studio::kContractVersion);
  if (group == nullptr) {
    return Status::Internal("module " + path + " was built for another host contract version");
  }
  return group;
}

}  // namespace studio_host
