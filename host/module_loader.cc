/*
 * Resolves the module's entry point and asks it for route groups, handing over this host's
 * contract version and ABI tag. Each failure comes back as an Internal status whose text says what
 * to change or where to look.
 */
#include "host/module_loader.h"

#include "host/platform.h"

namespace studio_host {

using studio::Result;
using studio::Status;

Result<const studio::ModuleGroups*> LoadModule(const std::string& path) {
  std::string error;
  auto entry = reinterpret_cast<studio::EntryPoint>(
      platform::LoadModuleSymbol(path, studio::kEntryPointName, &error));
  if (entry == nullptr) return Status::Internal(error);
  // Starts as null so that, after a refusal, a tag written by the module can be told from none. A
  // foreign tag means another toolchain; no tag, or this host's own, leaves the contract version
  // as the reason.
  const char* module_abi = nullptr;
  const studio::ModuleGroups* groups =
      entry(studio::kContractVersion, studio::kAbiTag, &module_abi);
  if (groups != nullptr) return groups;
  if (module_abi != nullptr && !studio::IsOwnAbi(module_abi)) {
    return Status::Internal("module " + path + " was built by another toolchain (" + module_abi +
                            ", this host " + studio::kAbiTag +
                            "): build the host and the module with the same compiler and "
                            "standard library");
  }
  return Status::Internal("module " + path + " was built for another host contract version");
}

}  // namespace studio_host
