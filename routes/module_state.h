// What the module keeps between the requests of one application, in the
// room the Application holds for it (studio::ModuleSlot): made on the first
// request, the same for every thread after.

#ifndef STUDIO_ROUTES_MODULE_STATE_H_
#define STUDIO_ROUTES_MODULE_STATE_H_

#include <filesystem>
#include <utility>

#include "routes/answer_cache.h"
#include "studio/request.h"
#include "studio/status.h"

namespace studio_service {

struct ModuleState {
  explicit ModuleState(studio::Result<std::filesystem::path> root) : static_root(std::move(root)) {}

  // The application static folder as the pack handlers name it (see
  // StaticRoot in pack_rules.h), settled once: the working directory stays
  // the library root while the Application lives.
  studio::Result<std::filesystem::path> static_root;
  // Load-pack answers by pack identifier.
  AnswerCache pack_answers;
  // The help list, under the manual folder's name: one answer.
  static constexpr std::size_t kHelpListBytes = std::size_t{1} << 20;
  AnswerCache help_list{kHelpListBytes, kHelpListBytes};
};

// The state of `app`'s module, made on first use.
ModuleState& StateOf(const studio::Application& app);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_MODULE_STATE_H_
