// Routes arbitrary methods and paths through the module's route table. The
// router must never crash, and a path parameter must reach the handler as
// one non-empty segment of valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/routing/router.h"
#include "routes/studio_service.h"
#include "studio/json/utf8.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const studio_host::Router& TheRouter() {
  static const studio::ModuleGroups groups = studio_service::MakeModuleGroups();
  static const studio_host::Router router = *studio_host::Router::Build(groups);
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t space = input.find(' ');
  const std::string_view method = space == std::string_view::npos ? "GET" : input.substr(0, space);
  const std::string_view path = space == std::string_view::npos ? input : input.substr(space + 1);
  const studio_host::RouteMatch match = TheRouter().Match(method, path);
  if (match.kind == studio_host::RouteMatch::Kind::kFound) {
    Check(match.route != nullptr);
    for (const auto& [name, value] : match.params) {
      Check(!value.empty());
      Check(studio::utf8::IsValid(value));
    }
  }
  const std::string decoded = studio_host::PercentDecode(path, true);
  Check(decoded.size() <= path.size());
  return 0;
}
