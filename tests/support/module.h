// The real studio_service module, loaded with the dynamic loader as the host
// loads it, and its handlers called in-process.

#ifndef STUDIO_TESTS_SUPPORT_MODULE_H_
#define STUDIO_TESTS_SUPPORT_MODULE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/json/value.h"
#include "studio/request.h"
#include "studio/response.h"
#include "studio/route_group.h"

namespace studio_test {

// The module's groups, and its group "api".
const studio::ModuleGroups& ModuleGroups();
const studio::RouteGroup& Module();

// A symbol the module exports; nullptr when it exports none of that name.
void* ModuleSymbol(const char* name);

// Runs the handler registered under `handler_name`.
studio::Response Call(std::string_view handler_name, const studio::Request& request = {},
                      const studio::Application& app = {});

// One uploaded file of a form.
struct Upload {
  std::string field;
  std::string bytes;
  std::string filename = "image.bin";
};

// A request with the form fields and uploads that the host would take from
// a posted form.
studio::Request FormRequest(const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::vector<Upload>& uploads = {});

// Parses JSON text in tests; fails the test on bad text.
studio::json::Value Json(std::string_view text);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_MODULE_H_
