/*
 * Makes the module state of an application once, on the first StateOf from whichever thread, and
 * returns that one object from then on.
 */
#include "routes/module_state.h"

#include <memory>
#include <mutex>

#include "routes/storage/files.h"

namespace studio_service {

namespace {

studio::Result<std::filesystem::path> StaticRootOf(const studio::Application& app) {
  if (app.static_folder.empty())
    return studio::Status::Internal("the application has no static folder");
  return studio::storage::RelativeToWorkingDirectory(
      studio::storage::PathFromUtf8(app.static_folder));
}

}  // namespace

ModuleState& StateOf(const studio::Application& app) {
  // A failed StaticRootOf does not fail the call: its status is kept in static_root for later
  // readers.
  std::call_once(app.module.made,
                 [&app] { app.module.state = std::make_shared<ModuleState>(StaticRootOf(app)); });
  return *static_cast<ModuleState*>(app.module.state.get());
}

}  // namespace studio_service
