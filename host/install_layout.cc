/*
 * Chooses the default module path and page folder by probing the disk on each call, starting from
 * the executable's folder in UTF-8 and a relative path fixed at build time.
 */
#include "host/install_layout.h"

#include <filesystem>
#include <system_error>

#include "host/platform.h"

namespace studio_host {
namespace {

// `executable_dir`/`name` when it exists, else `executable_dir`/`installed`/
// `name` when that does, else the first.
std::string BesideOrInstalled(const std::string& executable_dir, const char* installed,
                              const char* name) {
  namespace fs = std::filesystem;
  const fs::path dir = platform::PathFromUtf8(executable_dir);
  const fs::path beside = dir / platform::PathFromUtf8(name);
  // Normalising resolves ".." by text alone, without following links: "/opt/bin", "../lib" and "m"
  // give "/opt/lib/m".
  const fs::path elsewhere =
      (dir / platform::PathFromUtf8(installed) / platform::PathFromUtf8(name)).lexically_normal();
  std::error_code ec;
  // With `ec` passed, a failed check does not throw; it returns false, so that path counts as
  // absent.
  if (!fs::exists(beside, ec) && fs::exists(elsewhere, ec)) return platform::PathToUtf8(elsewhere);
  return platform::PathToUtf8(beside);
}

}  // namespace

const char kModuleDirFromExecutable[] = STUDIO_MODULE_FROM_BIN;
const char kDataDirFromExecutable[] = STUDIO_DATA_FROM_BIN;

std::string DefaultModulePath(const std::string& executable_dir) {
  return BesideOrInstalled(executable_dir, kModuleDirFromExecutable, platform::kModuleFileName);
}

std::string DefaultPageFolder(const std::string& executable_dir) {
  return BesideOrInstalled(executable_dir, kDataDirFromExecutable, "web");
}

}  // namespace studio_host
