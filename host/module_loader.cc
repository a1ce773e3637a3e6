#include "host/module_loader.h"

#include "host/platform.h"

namespace studio_host {

using studio::Result;
using studio::Status;

Result<const studio::RouteGroup*> LoadModule(const std::string& path) {
  std::string error;
  auto entry = reinterpret_cast<studio::EntryPoint>(
      platform::LoadModuleSymbol(path, studio::kEntryPointName, &error));
  if (entry == nullptr) return Status::Internal(error);
  const studio::RouteGroup* group = entry(studio::kContractVersion);
  if (group == nullptr) {
    return Status::Internal("module " + path + " was built for another host contract version");
  }
  return group;
}

}  // namespace studio_host
