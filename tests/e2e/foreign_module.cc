// A module whose entry point says it was built by another toolchain, for
// the host's refusal of it.

#include "studio/route_group.h"

#if defined(_WIN32)
#define FOREIGN_EXPORT __declspec(dllexport)
#else
#define FOREIGN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FOREIGN_EXPORT const studio::ModuleGroups* studio_module_load(
    int contract_version, const char*, const char** module_abi_tag) {
  if (contract_version != studio::kContractVersion) return nullptr;
  if (module_abi_tag != nullptr) *module_abi_tag = "msvc/msvc-stl/win64";
  return nullptr;
}
